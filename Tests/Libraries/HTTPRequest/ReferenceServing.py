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
