"""A stand-in for the push gateway on loopback (Debian's python3-h2):
HTTP/2 only, over TLS with ALPN h2.

usage: /usr/bin/python3 push_gateway.py <folder> <cert.pem> <key.pem>

Listens on a free port of 127.0.0.1 and writes it to <folder>/port. Each
request is appended as one JSON line (method, path, protocol, body) to
<folder>/requests.jsonl. A token (the last segment of the path) listed in
<folder>/gone is answered 410, every other request 200.
"""
import asyncio
import json
import os
import ssl
import sys

import h2.config
import h2.connection
import h2.events


class Gateway(asyncio.Protocol):
    def __init__(self, folder):
        self.folder = folder
        self.conn = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False))
        self.streams = {}

    def connection_made(self, transport):
        self.transport = transport
        self.conn.initiate_connection()
        self.transport.write(self.conn.data_to_send())

    def gone(self):
        try:
            with open(os.path.join(self.folder, "gone")) as f:
                return set(line.strip() for line in f if line.strip())
        except OSError:
            return set()

    def data_received(self, data):
        try:
            events = self.conn.receive_data(data)
        except Exception:
            self.transport.close()
            return
        for ev in events:
            if isinstance(ev, h2.events.RequestReceived):
                self.streams[ev.stream_id] = {"headers": dict((k.decode() if isinstance(k, bytes) else k,
                                                               v.decode() if isinstance(v, bytes) else v)
                                                              for k, v in ev.headers), "body": b""}
            elif isinstance(ev, h2.events.DataReceived):
                self.streams[ev.stream_id]["body"] += ev.data
                self.conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.StreamEnded):
                self.answer(ev.stream_id)
        self.transport.write(self.conn.data_to_send())

    def answer(self, stream_id):
        req = self.streams.pop(stream_id)
        path = req["headers"].get(":path", "")
        record = {"method": req["headers"].get(":method", ""), "path": path, "protocol": "h2",
                  "body": req["body"].decode("utf-8", "replace")}
        with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        status = "410" if path.rsplit("/", 1)[-1] in self.gone() else "200"
        body = b'{"reason":"Unregistered"}' if status == "410" else b"{}"
        self.conn.send_headers(stream_id, [(":status", status), ("content-length", str(len(body)))])
        self.conn.send_data(stream_id, body, end_stream=True)


async def main(folder, cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["h2"])
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Gateway(folder), "127.0.0.1", 0, ssl=ctx)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3]))
