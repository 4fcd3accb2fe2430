"""What the loopback reference servers share: a threaded server on a free port of 127.0.0.1 that
prints its port and serves until the test closes its standard input."""

import socketserver
import sys
import threading


class RawServer(socketserver.ThreadingTCPServer):
    """For handlers that write their replies' bytes themselves."""
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def serve(server_class, handler):
    server = server_class(("127.0.0.1", 0), handler)
    print("port", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # serves until the test closes the pipe
    server.shutdown()


def case_table(make):
    """The case of each number, made on its first request whichever handler thread asks first."""
    cases = {}
    lock = threading.Lock()

    def case(number):
        with lock:
            if number not in cases:
                cases[number] = make(number)
            return cases[number]
    return case


class ForgivingHandler(socketserver.BaseRequestHandler):
    """A raw handler whose `serve` may find its client already gone."""

    def handle(self):
        try:
            self.serve()
        except ConnectionError:
            pass  # a client that closed its connection first
