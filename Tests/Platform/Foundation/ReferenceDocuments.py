"""The documents a reference script is given (lengthFramed in Tests/Support/PythonReference.h):
each as its byte length on a line of its own, then its bytes."""


def documents(path):
    data = open(path, "rb").read()
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        length = int(data[at:end])
        yield data[end + 1 : end + 1 + length]
        at = end + 1 + length
