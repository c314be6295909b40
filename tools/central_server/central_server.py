#!/usr/bin/env python3
"""A loopback stand-in for the central server: HTTPS on 127.0.0.1 only.

At start it makes a test CA and a server certificate signed by it with the `openssl`
command (in the work folder), listens on a port the system chooses (or --port), and prints
"PORT <n>" as the first line of its standard output (and writes the number to --port-file).

Answers come from a JSON script file, read afresh for every request (a changed file starts
every route's list from its first answer again):

    {"routes": {"/sync/hello": [ANSWER, ...], "/icod": ANSWER, "*": [ANSWER]}}

A request is answered by the route equal to its path (the target without its query), else by
the longest route its path ends with ("/sync/icod" takes "/icod"), else by "*", else 404.
Each route's answers are used in turn; the last one repeats. An ANSWER holds:

    status          HTTP status (200)
    body            text sent as UTF-8, or body_base64, or body_file (relative to the script)
    body_size       with body_pattern (default "x"): that many bytes of the pattern repeated
    headers         {"Name": "value"} or [["Name", "value"], ...], sent as they are
    delay_ms        pause before the answer
    drop_connection "close" (or true): close the connection without an answer;
                    "reset": abort it (TCP reset)
    drop_after      send the headers and this many body bytes, then close
    chunked         send the body with chunked transfer coding (no Content-Length)
    close_delimited send no Content-Length and close after the body
    content_length  the Content-Length text to send in place of the true one
    chunk_size      bytes per write of the body; chunk_delay_ms: pause between writes
    trickle_ms      send the whole answer, status line and headers included, one byte per
                    write, this many milliseconds apart

    hello           {"kel": [PATH, ...], "protocol": "2"}: a hello answer whose server entry
                    "/sync" and project servers ("kel" elements, one per PATH, in order; none
                    for an empty list) name this server itself
    projects        {NUMBER: PROJECT, ...}: the project server's answer to a request whose
                    query names projectId=NUMBER (an unknown number gets "error" 404); see
                    Projects

An answer without chunk_size, chunk_delay_ms, trickle_ms, drop_after or chunked coding goes out
in one write (status line, headers and body together; a body above 1 MB in a write of its own); every connection has TCP_NODELAY set, so
that no answer waits for the client's delayed acknowledgement.

Every request is appended to the record file (--record) as one JSON line: seq, method,
target, path, query, version, headers ([[name, value], ...]), body_base64, body_text,
client_cert (the subject of the client's certificate, or null). Every TLS connection is
appended to --tls-log when given: ok, client_cert, error.

Projects: a PROJECT holds any of "row" ({attribute: text} of the project's "row" element),
"goods" (a list of {attribute: text}, each a "commodity" of its "uGoodsList"; "_element" names
another element), "acts" (the same for the "expertise" elements of "expertiseList") and
"error" ({"code": text, "text": text}; either may be left out); "goods" or "acts" left out
leaves its list element out. The answer is the XML document <project> holding "error" and
"row" as the PROJECT gives them, neither for {}.

--client-cert optional|required asks every client for a certificate, verified against
--client-ca (default: the test CA). --demo answers the hello, "/icod", "/version",
"/changes", "/save" and "/restore" of the demo workstation (tools/demo/identity.xml) and, as its
project server, "/kel" with the demo projects (--kel-projects, default
tools/demo/kel-projects.json; a text "{today}" or "{today-N}" in them is the date of the day
of the answer, or N days before it, as DD.MM.YYYY), on the
port of that identity's address unless --port says otherwise; its "/version" offers update
packages built at run time from the files of --program-folder (see Updates).
"""

import argparse
import base64
import configparser
import datetime
import http.server
import io
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


# ----------------------------------------------------------------------------- certificates

def openssl(*args, cwd=None):
    result = subprocess.run(["openssl", *args], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.strip()))


def make_ca(folder, name):
    """The test CA of folder (ca.key, ca.pem); made when it is not there yet."""
    key = os.path.join(folder, "ca.key")
    pem = os.path.join(folder, "ca.pem")
    if os.path.exists(key) and os.path.exists(pem):
        # A CA kept from an earlier start serves while it is valid for another day.
        check = subprocess.run(["openssl", "x509", "-checkend", "86400", "-noout", "-in", pem],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if check.returncode == 0:
            return key, pem
    os.makedirs(folder, exist_ok=True)
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("req", "-x509", "-new", "-key", key, "-sha256", "-days", "3", "-subj", "/CN=" + name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", pem)
    return key, pem


def make_server_cert(work, ca_key, ca_pem, names):
    """A server certificate for names (subjectAltName entries such as IP:127.0.0.1)."""
    key = os.path.join(work, "server.key")
    csr = os.path.join(work, "server.csr")
    pem = os.path.join(work, "server.pem")
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" % names)
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("req", "-new", "-key", key, "-subj", "/CN=Corvane loopback server", "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-set_serial",
            str(int.from_bytes(os.urandom(8), "big")), "-days", "2", "-sha256",
            "-extfile", ext, "-out", pem)
    return key, pem


# ----------------------------------------------------------------------------- script

class Script:
    """The answers of the routes, read afresh for every request."""

    def __init__(self, path, demo):
        self.path = path
        self.demo = demo
        self.lock = threading.Lock()
        self.text = None
        self.counters = {}

    def answer_for(self, path, request):
        with self.lock:
            routes = {}
            if self.path:
                try:
                    with open(self.path, "rb") as f:
                        text = f.read()
                except OSError:
                    text = b""
                if text != self.text:
                    self.text = text
                    self.counters = {}
                if text.strip():
                    routes = json.loads(text.decode("utf-8")).get("routes", {})
            key = self.route_of(path, routes)
            if key is None:
                if self.demo:
                    return self.demo.answer(path, request)
                return {"status": 404}
            answers = routes[key]
            if isinstance(answers, dict):
                answers = [answers]
            if not answers:
                return {"status": 404}
            index = self.counters.get(key, 0)
            self.counters[key] = index + 1
            return answers[min(index, len(answers) - 1)]

    @staticmethod
    def route_of(path, routes):
        if path in routes:
            return path
        best = None
        for key in routes:
            if key.startswith("/") and path.endswith(key) and (best is None or len(key) > len(best)):
                best = key
        if best is not None:
            return best
        return "*" if "*" in routes else None

    def body_of(self, answer):
        if "body_file" in answer:
            name = answer["body_file"]
            if not os.path.isabs(name) and self.path:
                name = os.path.join(os.path.dirname(os.path.abspath(self.path)), name)
            with open(name, "rb") as f:
                return f.read()
        if "body_base64" in answer:
            return base64.b64decode(answer["body_base64"])
        if "body_size" in answer:
            pattern = answer.get("body_pattern", "x").encode("utf-8") or b"x"
            size = int(answer["body_size"])
            return (pattern * (size // len(pattern) + 1))[:size]
        body = answer.get("body", "")
        return body.encode("utf-8") if isinstance(body, str) else bytes(body)


# ----------------------------------------------------------------------------- project server

def xml_answer(text):
    return {"status": 200, "headers": {"Content-Type": "text/xml; charset=utf-8"},
            "body": '<?xml version="1.0" encoding="UTF-8"?>\n' + text}


def hello_answer(spec, port):
    """A hello naming this server as the central database's server and as the project server
    of every path of spec["kel"]."""
    kel = "".join('<kel host="127.0.0.1" port="%d" path="%s"/>' % (port, escape(path))
                  for path in spec.get("kel", []))
    return xml_answer('<hello><exchangeProtocol version="%s"/>'
                      '<cdb host="127.0.0.1" port="%d" path="/sync"/>%s</hello>'
                      % (escape(str(spec.get("protocol", "2"))), port, kel))


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def attributes_text(attributes):
    return "".join(' %s="%s"' % (k, escape(str(v))) for k, v in attributes.items()
                   if not k.startswith("_"))


def element(name, attributes, text=None):
    attrs = attributes_text(attributes)
    if text is None:
        return "<%s%s/>" % (name, attrs)
    return "<%s%s>%s</%s>" % (name, attrs, escape(str(text)), name)


def project_xml(project):
    """The project server's answer for one PROJECT (see Projects)."""
    parts = []
    if "error" in project:
        error = project["error"]
        parts.append(element("error", {"code": error["code"]} if "code" in error else {},
                             error.get("text")))
    if "row" in project:
        lists = ""
        for key, list_name, item in (("acts", "expertiseList", "expertise"),
                                     ("goods", "uGoodsList", "commodity")):
            if key in project:
                lists += "<%s>%s</%s>" % (list_name, "".join(
                    element(entry.get("_element", item), entry) for entry in project[key]), list_name)
        parts.append("<row%s>%s</row>" % (attributes_text(project["row"]), lists))
    return "<project>%s</project>" % "".join(parts)


def dated(value, today):
    """value with every "{today}" and "{today-N}" replaced by that day as DD.MM.YYYY."""
    if isinstance(value, dict):
        return {k: dated(v, today) for k, v in value.items()}
    if isinstance(value, list):
        return [dated(v, today) for v in value]
    if isinstance(value, str):
        return re.sub(r"\{today(?:-(\d+))?\}",
                      lambda m: (today - datetime.timedelta(days=int(m.group(1) or 0))).strftime("%d.%m.%Y"),
                      value)
    return value


def project_answer(projects, query):
    values = urllib.parse.parse_qs(query, keep_blank_values=True)
    number = values.get("projectId", [""])[0]
    project = projects.get(number)
    if project is None:
        project = {"error": {"code": "404", "text": "Проект %s не найден" % number}}
    return xml_answer(project_xml(project))


# ----------------------------------------------------------------------------- demo

class Demo:
    """The answers of the demo workstation's synchronisation: hello, i.cod, version, changes,
    save, and the restore file."""

    def __init__(self, identity_path, ini_path, port, program_folder, projects_path):
        self.updates = Updates(program_folder)
        with open(identity_path, "r", encoding="utf-8") as f:
            identity = f.read()
        self.chamber = re.search(r"<vrkNumber>\s*(\d+)\s*</vrkNumber>", identity).group(1)
        self.workstation = re.search(r"<NumLocale>\s*(\d+)\s*</NumLocale>", identity).group(1)
        self.key = re.search(r"<vrkKey>([^<]*)</vrkKey>", identity).group(1)
        self.port = port
        # The identity the server hands out names the server itself.
        identity = re.sub(r"<url>[^<]*</url>", "<url>https://127.0.0.1:%d/</url>" % port, identity)
        self.icod = self.encipher(identity.encode("utf-8"), ini_path)
        with open(projects_path, encoding="utf-8") as f:
            self.projects = json.load(f)

    @staticmethod
    def encipher(data, ini_path):
        ini = configparser.ConfigParser(interpolation=None, strict=False,
                                        comment_prefixes=(";", "#"))
        ini.read(ini_path, encoding="utf-8-sig")
        key = ini.get("Cipher", "DefaultKey").encode("latin-1")[:32]
        iv = ini.get("Cipher", "IV").encode("latin-1")[:16]
        result = subprocess.run(["openssl", "enc", "-aes-256-cfb8", "-nosalt", "-K", key.hex(),
                                 "-iv", iv.hex()], input=data, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError("openssl enc failed: " + result.stderr.decode(errors="replace"))
        return result.stdout

    def known(self, request):
        values = dict(urllib.parse.parse_qsl(request["query"], keep_blank_values=True))
        try:
            values.update(dict(urllib.parse.parse_qsl(request["body"].decode("latin-1"),
                                                      keep_blank_values=True)))
        except ValueError:
            pass
        return (values.get("vrkn") == self.chamber and values.get("plcn") == self.workstation
                and values.get("vrkk") == self.key)

    @staticmethod
    def xml(text):
        return {"status": 200, "headers": {"Content-Type": "text/xml; charset=utf-8"},
                "body": '<?xml version="1.0" encoding="UTF-8"?>\n' + text}

    def answer(self, path, request):
        if path.endswith("/kel"):
            # The project server knows the workstation by the pairs of its own query.
            values = dict(urllib.parse.parse_qsl(request["query"], keep_blank_values=True))
            if (values.get("vrkNumber") != self.chamber or values.get("armNumber") != self.workstation
                    or values.get("authKey") != self.key):
                return xml_answer(project_xml({"error": {"code": "403", "text": "Рабочее место не известно"}}))
            return project_answer(dated(self.projects, datetime.date.today()), request["query"])
        if not self.known(request):
            return self.xml('<dataPacket name="authfailed">'
                            '<message>Рабочее место не зарегистрировано</message></dataPacket>')
        if path.endswith("/sync/hello"):
            return self.xml(
                '<hello><exchangeProtocol version="2"/>'
                '<message>Демонстрационный центральный сервер</message>'
                '<cdb host="127.0.0.1" port="%d" path="/sync"/>'
                '<kel host="127.0.0.1" port="%d" path="/kel"/></hello>' % (self.port, self.port))
        if path.endswith("/icod"):
            return {"status": 200, "headers": {"Content-Type": "application/octet-stream"},
                    "body_bytes": self.icod}
        if path.endswith("/version"):
            return self.xml("<answer><certificate><lastdate></lastdate></certificate>%s</answer>"
                            % self.updates.versions())
        if path.startswith(Updates.PREFIX):
            return self.updates.download(path)
        if path.endswith("/changes"):
            return self.xml("<answer><changes/></answer>")
        if path.endswith("/save"):
            return self.xml("<answer><status>0</status></answer>")
        if path.endswith("/restore"):
            return {"status": 200, "headers": {"Content-Type": "application/zip"},
                    "body_bytes": self.restore_archive()}
        return {"status": 404}

    def restore_archive(self):
        """The central database's data of the demo workstation: a ZIP archive holding a
        conclusion data packet with one issued conclusion."""
        today = time.strftime("%d.%m.%Y")
        packet = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<dataPacket version="2.0" name="Corvane" Program="Ardmoor.exe" ProgramVersion="1" '
            'ProgramFullVersion="1.1.1.7" NumVRK="%s" NumARM="%s" DateOfCreate="%s">'
            '<arm lastKnownChange="0"/>'
            '<row status="7" referenceNo="4%03d000001" blankNo="0000001" issued="%s" hasDuplicate="" '
            'replacedBy="" replacementFor="" duplicateFor="" expert="Демонстрация" '
            'sender="ООО «Демо»" senderAddress="г. Москва" supportInfo="" vrkInfo="Демонстрационная палата" '
            'declaratorFio="Иванов И. И." declaration="%s" issueExpert="Петров П. П." created="%s">'
            '<expertiseList><expertise number="1" date="%s"/></expertiseList>'
            '<uGoodsList><commodity itemOrder="1" title="Товар" packageCount="1" packageType="коробка" '
            'quantity="1 шт." documents="счёт 1"/></uGoodsList></row></dataPacket>\n'
            % (self.chamber, self.workstation, today, int(self.chamber), today, today, today, today))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("Export.xml", packet.encode("utf-8"))
        return buffer.getvalue()


class Updates:
    """The update packages of the demo, built at run time from the files of a program folder:
    "program" (the workstation, marked so that the installed copy is recognisable),
    "restorator" (the installer, the restore importer, the report templates, the dialog
    library and the default layout) and "support" (help and export templates). The program
    package is offered until it has been downloaded once, the others always (the workstation
    keeps their installed versions)."""

    PREFIX = "/sync/update/"
    PROGRAM_VERSION = "1.1.1.8"
    RESTORATOR_VERSION = "2"
    SUPPORT_VERSION = "2"
    MARK = b"\n#Corvane demo update 1.1.1.8\n"

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.program_fetched = False

    def file(self, *names):
        """The bytes of the first file of the program folder (letter case aside) that exists."""
        for name in names:
            folder, base = os.path.split(os.path.join(self.folder, name))
            try:
                entries = os.listdir(folder)
            except OSError:
                continue
            for entry in sorted(entries, key=lambda e: e != base):
                if entry.lower() == base.lower() and os.path.isfile(os.path.join(folder, entry)):
                    with open(os.path.join(folder, entry), "rb") as f:
                        return f.read()
        return None

    def packages(self):
        """{file name: (kind, version, {member: source names})}"""
        return {
            "Ardmoor-%s.zip" % self.PROGRAM_VERSION: ("program", self.PROGRAM_VERSION, {
                "Ardmoor.exe": ["Ardmoor"]}),
            "restorator-%s.zip" % self.RESTORATOR_VERSION: ("restorator", self.RESTORATOR_VERSION, {
                "Kessly.exe": ["Kessly"], "Thornwick.exe": ["Thornwick"],
                "QV.fr3": ["data/QV.fr3"], "SearchReport.fr3": ["data/SearchReport.fr3"],
                "CertsCaption.fr3": ["data/CertsCaption.fr3"],
                "pvDialogs.dll": ["Palvaro/libpvDialogs.so"],
                "StorageCorvane.xml": ["ProgramData/StorageCorvane.xml"]}),
            "support-%s.zip" % self.SUPPORT_VERSION: ("support", self.SUPPORT_VERSION, {
                "Corvane.chm": ["Corvane.chm", "help/index.html"],
                "QVMain.doc": ["data/QVMain.doc"], "QVNext.doc": ["data/QVNext.doc"],
                "Количество заключений формы QV.xls": ["data/Количество заключений формы QV.xls"],
                "список заключений.xls": ["data/список заключений.xls"]}),
        }

    def versions(self):
        with self.lock:
            items = []
            for name, (kind, version, _) in self.packages().items():
                if kind == "program" and self.program_fetched:
                    continue
                items.append('<version name="%s" url="%s%s" version="%s"/>'
                             % (kind, self.PREFIX, name, version))
            return "<versions>%s</versions>" % "".join(items)

    def download(self, path):
        name = path[len(self.PREFIX):]
        package = self.packages().get(name)
        if package is None:
            return {"status": 404}
        kind, _, members = package
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for member, sources in members.items():
                data = self.file(*sources)
                if data is None:
                    continue  # the installer says which member the package lacks
                if kind == "program":
                    data += self.MARK
                archive.writestr(member, data)
        if kind == "program":
            with self.lock:
                self.program_fetched = True
        return {"status": 200, "headers": {"Content-Type": "application/zip"},
                "body_bytes": buffer.getvalue()}


# ----------------------------------------------------------------------------- server

class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.seq = 0

    def next_seq(self):
        with self.lock:
            self.seq += 1
            return self.seq

    def write(self, entry):
        if not self.path:
            return
        with self.lock:
            with open(self.path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")
                f.flush()


def subject_text(cert):
    if not cert:
        return None
    parts = []
    for rdn in cert.get("subject", ()):
        for name, value in rdn:
            parts.append("%s=%s" % (name, value))
    return ", ".join(parts)


class DroppedConnection(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvaneLoopback/1"

    def log_message(self, fmt, *args):
        # Targets carry the workstation key: only the path is shown.
        if self.server.verbose:
            path = getattr(self, "path", "").split("?", 1)[0]
            sys.stderr.write("%s %s\n" % (getattr(self, "command", "-"), path))

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = self.headers.get("Content-Length")
        return self.rfile.read(int(length)) if length else b""

    def handle_any(self):
        body = self.read_body()
        target = self.path
        path, _, query = target.partition("?")
        try:
            cert = subject_text(self.connection.getpeercert())
        except (ValueError, AttributeError):
            cert = None
        request = {"seq": self.server.recorder.next_seq(), "method": self.command, "target": target,
                   "path": path, "query": query, "version": self.request_version,
                   "headers": [[k, v] for k, v in self.headers.items()],
                   "body_base64": base64.b64encode(body).decode("ascii"),
                   "body_text": body.decode("utf-8", errors="replace"), "client_cert": cert}
        self.server.recorder.write(request)
        answer = self.server.script.answer_for(path, dict(request, body=body))
        if "hello" in answer:
            answer = dict(hello_answer(answer["hello"], self.server.server_address[1]), **{
                k: v for k, v in answer.items() if k not in ("hello", "body", "headers", "status")})
        elif "projects" in answer:
            answer = project_answer(answer["projects"], query)
        self.send_answer(answer)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = handle_any

    def drop(self, how):
        if how == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.connection.close()
        raise DroppedConnection()

    def send_answer(self, answer):
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        drop = answer.get("drop_connection")
        if drop:
            self.drop("reset" if drop == "reset" else "close")
        body = answer["body_bytes"] if "body_bytes" in answer else self.server.script.body_of(answer)
        self.send_response(int(answer.get("status", 200)))
        headers = answer.get("headers", {})
        for name, value in (headers.items() if isinstance(headers, dict) else headers):
            self.send_header(name, value)
        chunked = bool(answer.get("chunked"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif answer.get("close_delimited"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(answer.get("content_length", len(body))))
        self._headers_buffer.append(b"\r\n")
        head = b"".join(self._headers_buffer)
        self._headers_buffer = []

        limit = answer.get("drop_after")
        trickle = answer.get("trickle_ms")
        if trickle:
            data = head + (body[:int(limit)] if limit is not None else body)
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                if i + 1 < len(data):
                    time.sleep(trickle / 1000.0)
            if limit is not None:
                self.drop("close")
            if answer.get("close_delimited"):
                self.drop("close")
            return
        if not chunked and limit is None and not any(
                k in answer for k in ("chunk_size", "chunk_delay_ms")):
            # A large body is not copied behind the headers first: its headers go ahead.
            if len(body) <= 1 << 20:
                self.wfile.write(head + body)
            else:
                self.wfile.write(head)
                self.wfile.write(body)
            if answer.get("close_delimited"):
                self.drop("close")
            return
        self.wfile.write(head)
        if limit is not None:
            body = body[:int(limit)]
        size = int(answer.get("chunk_size", 16384)) or 16384
        pause = answer.get("chunk_delay_ms", 0) / 1000.0
        for start in range(0, len(body), size):
            piece = body[start:start + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            self.wfile.flush()
            if pause and start + size < len(body):
                time.sleep(pause)
        if limit is not None:
            self.drop("close")
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        if answer.get("close_delimited"):
            self.drop("close")

    def handle(self):
        try:
            super().handle()
        except (DroppedConnection, ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def finish(self):
        try:
            super().finish()
        except (ConnectionError, ssl.SSLError, OSError, ValueError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, script, recorder, tls_log, verbose):
        self.context = context
        self.script = script
        self.recorder = recorder
        self.tls_log = tls_log
        self.verbose = verbose
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread.
        request.settimeout(60)
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.tls_log.write({"ok": False, "client_cert": None, "error": str(e)})
            request.close()
            return
        try:
            cert = subject_text(tls.getpeercert())
        except ValueError:
            cert = None
        self.tls_log.write({"ok": True, "client_cert": cert, "error": None})
        self.RequestHandlerClass(tls, client_address, self)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Loopback central server (HTTPS on 127.0.0.1).")
    parser.add_argument("--work", required=True, help="folder for certificates and records")
    parser.add_argument("--script", help="JSON script of the answers")
    parser.add_argument("--record", help="file of the recorded requests (default WORK/requests.jsonl)")
    parser.add_argument("--tls-log", help="file of the TLS connections (JSON lines)")
    parser.add_argument("--port", type=int, default=None, help="port (default: chosen by the system)")
    parser.add_argument("--port-file", help="file to write the port number to")
    parser.add_argument("--ca-dir", help="folder of the test CA, made when missing (default WORK)")
    parser.add_argument("--cert-names", default="IP:127.0.0.1",
                        help="subjectAltName of the server certificate (default IP:127.0.0.1)")
    parser.add_argument("--client-cert", choices=["none", "optional", "required"], default="none")
    parser.add_argument("--client-ca", help="CA file that client certificates must chain to")
    parser.add_argument("--demo", action="store_true", help="answer as the demo workstation's server")
    parser.add_argument("--identity", default=os.path.join(REPO, "tools", "demo", "identity.xml"))
    parser.add_argument("--ini", default=os.path.join(REPO, "delivery", "Corvane.ini"))
    parser.add_argument("--kel-projects", default=os.path.join(REPO, "tools", "demo", "kel-projects.json"),
                        help="the demo's projects of the project server (see Projects)")
    parser.add_argument("--program-folder", default=os.path.join(REPO, "build", "Corvane"),
                        help="program folder whose files the demo's update packages hold")
    parser.add_argument("--watch-stdin", action="store_true", help="stop when standard input closes")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    ca_key, ca_pem = make_ca(os.path.abspath(args.ca_dir or work), "Corvane Test CA")
    server_key, server_pem = make_server_cert(work, ca_key, ca_pem, args.cert_names)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(server_pem, server_key)
    if args.client_cert != "none":
        context.verify_mode = ssl.CERT_REQUIRED if args.client_cert == "required" else ssl.CERT_OPTIONAL
        context.load_verify_locations(args.client_ca or ca_pem)

    port = args.port
    if port is None and args.demo:
        with open(args.identity, encoding="utf-8") as f:
            found = re.search(r"<url>[^<]*:(\d+)", f.read())
        port = int(found.group(1)) if found else 0
    sock_port = port or 0

    recorder = Recorder(args.record or os.path.join(work, "requests.jsonl"))
    tls_log = Recorder(args.tls_log)
    script = Script(args.script, None)
    server = Server(("127.0.0.1", sock_port), context, script, recorder, tls_log, args.verbose)
    actual = server.server_address[1]
    if args.demo:
        script.demo = Demo(args.identity, args.ini, actual, os.path.abspath(args.program_folder),
                           args.kel_projects)

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % actual)
        os.replace(tmp, args.port_file)
    print("PORT %d" % actual, flush=True)
    print("CA %s" % ca_pem, flush=True)

    if args.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
