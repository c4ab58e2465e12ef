#!/usr/bin/python3
"""Walks Lumaret as a screen-reader user does and prints what was spoken, with seconds from each key.

Started by scripts/walk, which installs what it needs and builds the application. This file starts a
session of its own: a virtual X server of 1366 x 768 with openbox, a session bus, the accessibility
bus, a PulseAudio server with a null sink (speech-dispatcher's voice needs a sound server, or Orca
stalls after its first words), speech-dispatcher with its full log, Orca with its debug file, and a
loopback OpenAI-style model server. Each path starts Lumaret with a home folder of its own, presses
its keys with xdotool or does AT-SPI actions, and then prints, for every key, what Orca queued and what
speech-dispatcher began to speak, finished or cut off, in seconds from that key.

While a path runs, a second AT-SPI client reads Lumaret's whole tree every quarter of a second, as an
inspector does; a crash of the application under that reading ends the path with its log.
"""

import argparse
import html
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# --- the loopback model server ------------------------------------------------------------------

class ModelServer:
    """An OpenAI-style server on 127.0.0.1: two models, a short streamed reply (a long one streamed
    slowly while `slow` is set; `sent` counts its pieces), or HTTP 500 while `failing` is set."""

    def __init__(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def _json(self, code, obj):
                body = json.dumps(obj).encode()
                self.send_response(code)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.startswith('/v1/models'):
                    self._json(200, {'data': [{'id': 'walk-model'}, {'id': 'other-model'}]})
                else:
                    self._json(404, {'error': {'message': 'not found'}})

            def do_POST(self):
                length = int(self.headers.get('Content-Length', 0))
                request = json.loads(self.rfile.read(length) or b'{}')
                if server.failing:
                    self._json(500, {'error': {'message': 'The walk server is failing on purpose.'}})
                    return
                if not request.get('stream'):
                    self._json(200, {'choices': [{'message': {'role': 'assistant',
                                                              'content': 'Hello from the walk.'}}]})
                    return
                self.send_response(200)
                self.send_header('Content-Type', 'text/event-stream')
                self.send_header('Transfer-Encoding', 'chunked')
                self.end_headers()

                def chunk(text):
                    data = text.encode()
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(data), data))
                    self.wfile.flush()

                words, pause = ['Hello ', 'from ', 'the ', 'walk.'], 0
                if server.slow:
                    # A long reply in small pieces over slow_seconds: "w1 w2 … w200 ", each word's
                    # number telling how far the reply had come.
                    words = [f'w{n} ' for n in range(1, server.slow_words + 1)]
                    pause = server.slow_seconds / len(words)
                server.sent = 0
                try:
                    for word in words:
                        chunk('data: ' + json.dumps({'choices': [{'delta': {'content': word}}]}) + '\n\n')
                        server.sent += 1
                        time.sleep(pause)
                    chunk('data: [DONE]\n\n')
                    self.wfile.write(b'0\r\n\r\n')
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the application went away while the reply streamed

        self.failing = False
        self.slow, self.slow_words, self.slow_seconds, self.sent = False, 200, 20.0, 0
        class Server(ThreadingHTTPServer):
            def handle_error(self, request, address):
                # A client that went away (an application killed mid-request) is no error of ours.
                if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
                    super().handle_error(request, address)

        self.httpd = Server(('127.0.0.1', 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


# --- the session ----------------------------------------------------------------------------------

def free_display():
    for n in range(90, 200):
        if not os.path.exists(f'/tmp/.X11-unix/X{n}') and not os.path.exists(f'/tmp/.X{n}-lock'):
            return n
    raise SystemExit('walk: no free X display number between 90 and 199')


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise SystemExit(f'walk: {what} did not happen within {timeout} s')


class Session:
    def __init__(self, base):
        self.base = base
        self.processes = []
        self.display = free_display()
        self.env = dict(os.environ)
        run = os.path.join(base, 'run')
        os.makedirs(run, mode=0o700)
        self.env.update({
            'HOME': os.path.join(base, 'home'),
            'XDG_RUNTIME_DIR': run,
            'XDG_CONFIG_HOME': os.path.join(base, 'home', '.config'),
            'XDG_DATA_HOME': os.path.join(base, 'home', '.local', 'share'),
            'XDG_CACHE_HOME': os.path.join(base, 'home', '.cache'),
            'TMPDIR': os.path.join(base, 'tmp'),
            'DISPLAY': f':{self.display}',
            'QT_LINUX_ACCESSIBILITY_ALWAYS_ON': '1',
            'QT_ACCESSIBILITY': '1',
            'GTK_MODULES': 'gail:atk-bridge',
            'LANG': 'C.UTF-8',
        })
        self.env.pop('QT_QPA_PLATFORM', None)
        for folder in ('home', 'tmp'):
            os.makedirs(os.path.join(base, folder), exist_ok=True)

    def start(self, name, argv, **kwargs):
        log = open(os.path.join(self.base, name + '.log'), 'wb')
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def up(self):
        self.start('xvfb', ['Xvfb', f':{self.display}', '-screen', '0', '1366x768x24', '-nolisten', 'tcp'])
        wait_until(lambda: os.path.exists(f'/tmp/.X11-unix/X{self.display}'), 10, 'the X server start')
        bus = subprocess.run(['dbus-daemon', '--session', '--fork', '--print-address=1', '--print-pid=1'],
                             env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.env['DBUS_SESSION_BUS_ADDRESS'] = bus[0]
        self.bus_pid = int(bus[1])
        self.start('openbox', ['openbox'])
        self.start('atspi', ['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'])
        subprocess.run(['pulseaudio', '--daemonize=yes', '--exit-idle-time=-1', '-n',
                        '--load=module-null-sink', '--load=module-native-protocol-unix'],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['gsettings', 'set', 'org.gnome.desktop.interface', 'toolkit-accessibility', 'true'],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.speech_log_dir = os.path.join(self.base, 'speech-dispatcher')
        os.makedirs(self.speech_log_dir)
        self.start('speech-dispatcher', ['speech-dispatcher', '--run-single', '--timeout', '0',
                                         '--log-level', '5', '--log-dir', self.speech_log_dir])
        wait_until(lambda: os.path.exists(os.path.join(self.env['XDG_RUNTIME_DIR'], 'speech-dispatcher',
                                                       'speechd.sock')), 15, 'speech-dispatcher start')
        self.orca_log = os.path.join(self.base, 'orca-debug.log')
        self.start('orca', ['orca', '--replace', f'--debug-file={self.orca_log}'])
        wait_until(lambda: 'SPEECH OUTPUT' in read(self.orca_log), 60, "Orca's first words")
        os.environ.update(self.env)

    def down(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(['pulseaudio', '--kill'], env=self.env, stderr=subprocess.DEVNULL)
        try:
            os.kill(self.bus_pid, signal.SIGKILL)
        except (AttributeError, ProcessLookupError):
            pass
        for process in self.processes:
            process.wait()


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')
    except FileNotFoundError:
        return ''


# --- what was queued and what was spoken ----------------------------------------------------------

ORCA_LINE = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d+) - SPEECH OUTPUT: '(.*?)'\s*(?:\{.*\})?$", re.M)
SPEECHD_STAMP = re.compile(r'^\[\w+ (\w+ +\d+ \d\d:\d\d:\d\d \d{4}) : (\d+)\] speechd:\s*(.*)$')


def day_start():
    now = datetime.now(timezone.utc)
    return datetime(now.year, now.month, now.day, tzinfo=timezone.utc).timestamp()


def orca_queued(path, since):
    """(time, text) of every utterance Orca queued after `since`."""
    origin = day_start()
    said = []
    for m in ORCA_LINE.finditer(read(path)):
        t = origin + int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + float('0.' + m[4])
        if t >= since:
            said.append((t, m[5]))
    return said


def speechd_spoken(folder, since):
    """(began, ended, how it ended, text) of every message speech-dispatcher's module began after
    `since`. The speaking thread takes one message at a time: the text it last prepared is the one
    whose BEGIN follows."""
    spoken = []
    current = None
    text = None
    for line in read(os.path.join(folder, 'speech-dispatcher.log')).splitlines():
        m = SPEECHD_STAMP.match(line)
        if not m:
            continue
        t = datetime.strptime(m[1], '%b %d %H:%M:%S %Y').replace(tzinfo=timezone.utc).timestamp()
        t += int(m[2]) / 1e6
        rest = m[3]
        prepared = re.match(r"escaped ssml '.*' to '(.*)'$", rest)
        if prepared:
            text = html.unescape(prepared[1])
        elif 'output module while speaking: |701 BEGIN' in rest:
            current = [t, None, 'still speaking', text or '']
            if t >= since:
                spoken.append(current)
        elif current and 'output module while speaking: |702 END' in rest:
            current[1], current[2] = t, 'heard whole'
            current = None
        elif current and re.search(r'output module while speaking: \|70[34]', rest):
            current[1], current[2] = t, 'cut off'
            current = None
    return spoken


def same_words(queued, spoken):
    # Orca hands speech-dispatcher its words with symbols spelled out ("…" as "...", "•" as "bullet",
    # "→" as "right arrow") and the spaces trimmed: compare letters and digits only.
    def norm(text):
        text = text.replace('\u2022', 'bullet').replace('\u2192', 'right arrow')
        return re.sub(r'[\W_]+', '', text.lower())
    return norm(queued) == norm(spoken)


def report(marks, queued, spoken, out=sys.stdout):
    """Prints each mark with what Orca queued after it (before the next mark), each with when
    speech-dispatcher began to speak it and how that ended, in seconds from the mark. A spoken
    message belongs to the latest queued one with its words that was queued before it began."""
    heard = [[qt, words, None] for qt, words in queued]
    unmatched = []
    for item in spoken:
        candidates = [h for h in heard if h[2] is None and h[0] <= item[0] + 0.05 and same_words(h[1], item[3])]
        if candidates:
            candidates[-1][2] = item
        else:
            unmatched.append(item)
    for i, (t, label) in enumerate(marks):
        end = marks[i + 1][0] if i + 1 < len(marks) else float('inf')
        print(f'  {label}', file=out)
        these = [h for h in heard if t <= h[0] < end]
        if label.startswith('typed '):
            # Each typed character is echoed: count them rather than list them.
            print(f'      {len(these)} characters echoed', file=out)
            continue
        for qt, words, match in these:
            if match:
                began, ended, how, _ = match
                length = f' after {ended - began:.2f} s' if ended else ''
                said = f'spoken +{began - t:5.2f} s ({how}{length})'
            else:
                said = 'never spoken'
            print(f'      queued +{qt - t:5.2f} s, {said}: {words!r}', file=out)
    for began, ended, how, words in unmatched:
        print(f'  spoken without a queued match at {time.strftime("%H:%M:%S", time.gmtime(began))}: {words!r}',
              file=out)


# --- the application and the keys -----------------------------------------------------------------

class Walk:
    def __init__(self, session, app, server, how, name):
        self.session = session
        self.app_path = app
        self.server = server
        self.how = how
        self.name = name
        self.marks = []
        self.base = os.path.join(session.base, name)
        os.makedirs(self.base)

    # Settings the application reads at start: the loopback server as the model, and the notices a
    # first start shows already decided.
    def start_app(self, onboarded=True, extra=None, fresh=True):
        home = self.session.env['HOME']
        if fresh:
            # What is in the home folder goes; a file system mounted there stays.
            for entry in os.listdir(home) if os.path.isdir(home) else []:
                path = os.path.join(home, entry)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        config = os.path.join(home, '.config', 'Zaravel')
        os.makedirs(config, exist_ok=True)
        values = {
            'onboardingComplete': 'true' if onboarded else 'false',
            'aiBaseURL': f'http://127.0.0.1:{self.server.port}/v1',
            'aiModel': 'walk-model',
            'didDecideWhatChangedNotice.v1': 'true',
            'showWhatChangedNotice.v1': 'false',
        }
        values.update(extra or {})
        with open(os.path.join(config, 'Lumaret.conf'), 'w') as f:
            f.write('[General]\n' + ''.join(f'{k}={v}\n' for k, v in values.items()))
        self.app = self.session.start(f'{self.name}-app', [self.app_path], cwd=self.base)
        self.reader = TreeReader(self.session, self.base)
        self.window(r'^Lumaret$' if onboarded else 'Welcome', 30)

    def stop_app(self):
        self.reader.stop()
        if self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                self.app.kill()
        crashed = self.app.returncode not in (0, -signal.SIGTERM)
        if crashed:
            print(f'  !! Lumaret ended with {self.app.returncode}; its log: {self.session.base}/{self.name}-app.log')
        return not crashed and not self.reader.failures

    def mark(self, label):
        self.marks.append((time.time(), label))

    def xdotool(self, *args):
        subprocess.run(['xdotool', *args], env=self.session.env, check=True)

    def key(self, keys, label=None):
        self.mark(label or f'key {keys}')
        self.xdotool('key', '--clearmodifiers', keys)

    def type(self, text, delay_ms=120):
        self.mark(f'typed {text!r} at {delay_ms} ms a key')
        self.xdotool('type', '--delay', str(delay_ms), text)

    def window(self, title_pattern, timeout=10):
        def shown():
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', title_pattern],
                                   env=self.session.env, capture_output=True, text=True).stdout.split()
            return bool(found)
        wait_until(shown, timeout, f'a window named {title_pattern!r}')

    def find(self, name, role=None, timeout=10):
        import pyatspi
        found = []

        def search():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app and 'Lumaret' in (app.name or ''):
                    hit = find_in(app, name, role)
                    if hit:
                        found.append(hit)
                        return True
            return False
        wait_until(search, timeout, f'a control named {name!r}')
        return found[0]

    def act(self, name, role=None, how=None):
        """Presses a control as the walk's way says: its AT-SPI action, or the keyboard onto it and
        Return or Space."""
        how = how or self.how
        target = self.find(name, role)
        if how == 'action':
            self.mark(f'AT-SPI action on {name!r}')
            target.queryAction().doAction(0)
        else:
            target.queryComponent().grabFocus()
            time.sleep(0.8)
            self.key('Return' if how == 'return' else 'space', f'{how.capitalize()} on {name!r}')

    def open(self, name, role=None):
        """Gets somewhere by its AT-SPI action; what this says is not part of what the path checks."""
        self.find(name, role).queryAction().doAction(0)

    def settle(self, seconds=1.0, longest=30.0):
        """Waits `seconds`, then until Orca and speech-dispatcher have both been quiet for a second
        (their full logs grow while Orca handles events and while speech is spoken), at most
        `longest` seconds in all. On a busy machine Orca handles events seconds after they come."""
        started = time.monotonic()
        time.sleep(seconds)
        logs = [os.path.join(self.session.speech_log_dir, 'speech-dispatcher.log'), self.session.orca_log]
        sizes, quiet_since = None, time.monotonic()
        while time.monotonic() - started < longest:
            now = [os.path.getsize(log) for log in logs]
            if now != sizes:
                sizes, quiet_since = now, time.monotonic()
            elif time.monotonic() - quiet_since >= 1.0:
                return
            time.sleep(0.1)


def find_in(accessible, name, role, depth=0):
    if depth > 40 or accessible is None:
        return None
    try:
        if accessible.name == name and (role is None or accessible.getRoleName() == role):
            return accessible
        for i in range(accessible.childCount):
            hit = find_in(accessible.getChildAtIndex(i), name, role, depth + 1)
            if hit:
                return hit
    except Exception:
        return None
    return None


class TreeReader:
    """Reads the whole accessible tree of Lumaret every 0.25 s from a process of its own."""

    def __init__(self, session, base):
        self.log = os.path.join(base, 'tree-reader.log')
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), '--read-tree'],
                                        env=session.env, stdout=open(self.log, 'w'), stderr=subprocess.STDOUT)
        self.failures = []

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
        text = read(self.log)
        self.failures = [line for line in text.splitlines() if line.startswith('FAILED')]
        reads = len([line for line in text.splitlines() if line.startswith('read ')])
        print(f'  the tree reader read the whole tree {reads} times' +
              (f'; {len(self.failures)} reads failed (see {self.log})' if self.failures else ''))


def read_tree_forever():
    """An object that goes away while it is read is skipped: the application may change its widgets
    at any moment. Only a tree without end is a failure; a crash shows in the application's exit."""
    import pyatspi
    count = 0
    try:
        while True:
            nodes = 0
            for app in pyatspi.Registry.getDesktop(0):
                try:
                    if not app or 'Lumaret' not in (app.name or ''):
                        continue
                except Exception:
                    continue
                stack = [app]
                while stack:
                    node = stack.pop()
                    try:
                        node.name, node.description, node.getRoleName(), node.getState()
                        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
                    except Exception:
                        continue
                    nodes += 1
                    if nodes > 20000:
                        print('FAILED more than 20,000 objects in one reading', flush=True)
                        return
                    stack.extend(children)
            count += 1
            print(f'read {count}: {nodes} nodes', flush=True)
            time.sleep(0.25)
    except KeyboardInterrupt:
        pass


# --- the paths -------------------------------------------------------------------------------------

def open_settings(walk, tab=None):
    walk.key('ctrl+comma', 'Ctrl+, (Settings)')
    walk.window('^Settings$')
    walk.settle(2)
    if tab:
        walk.open(tab, 'page tab')
        walk.settle(2)


def export_to(walk, sheet, path):
    walk.window(f'^{sheet}$')
    walk.settle(3)
    choose_in_chooser(walk, 'Export…', 'Export|Save', path)
    print(f'  {path}: ' + ('written' if os.path.exists(path) else 'NOT WRITTEN'))


def choose_in_chooser(walk, control, chooser_title, path):
    """Presses `control`, and in the file chooser it opens types `path` and Return."""
    walk.act(control)
    walk.window(chooser_title, 10)
    walk.settle(2)
    walk.key('ctrl+a', 'Ctrl+A in the file name')
    walk.type(path)
    walk.key('Return', 'Return in the chooser')
    walk.settle(6)


def send_message(walk, text):
    walk.find('Message input', 'text').queryComponent().grabFocus()
    walk.settle()
    walk.type(text)
    walk.key('Return', 'Return in the message field')
    walk.settle(3)


def message_then_export(walk, button, sheet, file_name):
    walk.start_app()
    send_message(walk, 'Hello')
    open_settings(walk, 'Privacy')
    walk.open(button, 'push button')
    export_to(walk, sheet, os.path.join(walk.base, file_name))


def path_ledger_export(walk):
    """A message, then Settings → Privacy → Network Ledger… → Export… → a path → Return."""
    message_then_export(walk, 'Network Ledger…', 'Network Ledger', 'ledger.csv')


def path_proof_export(walk):
    """A message, then Settings → Privacy → Proof… → Export… → a path → Return."""
    message_then_export(walk, 'Proof…', 'Proof', 'proof.json')


def path_ai_again(walk):
    """Settings → AI by Ctrl+Tab, away and back three times: nothing said again but the pane."""
    walk.start_app()
    open_settings(walk)
    walk.key('ctrl+Tab', 'Ctrl+Tab onto AI')
    walk.settle(6)
    for i in range(3):
        walk.key('ctrl+Tab', f'Ctrl+Tab away ({i + 1})')
        walk.settle(2)
        walk.key('ctrl+shift+Tab', f'Ctrl+Shift+Tab back onto AI ({i + 1})')
        walk.settle(4)


def path_fields(walk):
    """Settings → AI with "Your own AI service" open: Tab through every control and its fields,
    then Shift+Tab back."""
    walk.start_app()
    open_settings(walk, 'AI')
    walk.open('Your own AI service', 'push button')
    walk.settle(2)
    for i in range(14):
        walk.key('Tab', f'Tab ({i + 1})')
        walk.settle(1.5)
    for i in range(4):
        walk.key('shift+Tab', f'Shift+Tab ({i + 1})')
        walk.settle(1.5)


def path_mode_menu(walk):
    """The sidebar's mode menu: open it, Down through every item, Escape."""
    walk.start_app()
    name = find_name_starting(walk, 'Mode: ')
    if not name:
        raise SystemExit('no control named "Mode: …"')
    walk.act(name, 'push button')
    walk.settle(2)
    for i in range(5):
        walk.key('Down', f'Down ({i + 1})')
        walk.settle(1.5)
    walk.key('Escape')
    walk.settle(2)


def find_name_starting(walk, prefix):
    import pyatspi
    for app in pyatspi.Registry.getDesktop(0):
        if app and 'Lumaret' in (app.name or ''):
            stack = [app]
            while stack:
                node = stack.pop()
                try:
                    if (node.name or '').startswith(prefix):
                        return node.name
                    stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
                except Exception:
                    pass
    return None


def path_gallery_add(walk):
    """Settings → General → Gallery → "Add your own image": the chooser's title, then Escape."""
    walk.start_app(extra={'appearance': 'gallery'})
    open_settings(walk)
    walk.act('Add your own image')
    walk.settle(3)
    walk.key('Escape', 'Escape in the chooser')
    walk.settle(3)


def path_gallery_add_file(walk):
    """Settings → General → Gallery → "Add your own image" → a picture's path → Return."""
    picture = os.path.join(walk.base, 'walk-picture.png')
    write_png(picture, 64, 48)
    walk.start_app(extra={'appearance': 'gallery'})
    open_settings(walk)
    choose_in_chooser(walk, 'Add your own image', 'Add Your Own', picture)


def write_png(path, width, height):
    import struct
    import zlib

    def block(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    rows = b''.join(b'\0' + bytes([40, 120, 200]) * width for _ in range(height))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + block(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
                + block(b'IDAT', zlib.compress(rows)) + block(b'IEND', b''))


def frames(walk):
    """Each visible top-level window of ours: its title and its frame (title bar and borders
    included) as x, y, width, height."""
    env = walk.session.env
    found = []
    # --all: a window must match both the process and the name, not either of them.
    ids = subprocess.run(['xdotool', 'search', '--all', '--onlyvisible', '--pid', str(walk.app.pid), '--name', '.'],
                         env=env, capture_output=True, text=True).stdout.split()
    for wid in ids:
        info = subprocess.run(['xwininfo', '-id', wid], env=env, capture_output=True, text=True).stdout
        title = re.search(r'xwininfo: Window id: \S+ "(.*)"', info)
        numbers = {k: int(v) for k, v in re.findall(r'(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)', info)}
        extents = subprocess.run(['xprop', '-id', wid, '_NET_FRAME_EXTENTS'], env=env,
                                 capture_output=True, text=True).stdout
        left, right, top, bottom = [int(n) for n in re.findall(r'\d+', extents.split('=')[-1])] or [0, 0, 0, 0]
        if not title or numbers.get('Width', 0) <= 1:
            continue
        found.append((title[1], numbers['Absolute upper-left X'] - left, numbers['Absolute upper-left Y'] - top,
                      numbers['Width'] + left + right, numbers['Height'] + top + bottom))
    return found


def say_frames(walk, moment):
    area = subprocess.run(['xprop', '-root', '_NET_WORKAREA'], env=walk.session.env,
                          capture_output=True, text=True).stdout
    ax, ay, aw, ah = [int(n) for n in re.findall(r'\d+', area.split('=')[-1])[:4]] or [0, 0, 1366, 768]
    for title, x, y, w, h in frames(walk):
        inside = x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah
        print(f'  {moment}: {title!r} frame {w} x {h} at {x}, {y}: ' +
              ('inside the work area' if inside else f'OUTSIDE the work area {aw} x {ah} at {ax}, {ay}'))
    shot = os.path.join(walk.base, re.sub(r'\W+', '-', moment) + '.png')
    subprocess.run(['import', '-window', 'root', shot], env=walk.session.env, stderr=subprocess.DEVNULL)


def path_fit(walk):
    """Every window's frame inside the screen: the main window, Settings with each section open,
    the Network Ledger and Proof sheets, the welcome; a picture of the screen at each step."""
    walk.start_app()
    walk.settle(2)
    say_frames(walk, 'main window')
    open_settings(walk, 'AI')
    say_frames(walk, 'Settings, AI')
    walk.open('A model on another computer you own', 'push button')
    walk.settle(2)
    say_frames(walk, 'Settings, AI, another computer open')
    walk.open('Your own AI service', 'push button')
    walk.settle(2)
    say_frames(walk, 'Settings, AI, both open')
    for tab in ('General', 'Abilities', 'Voice', 'Privacy'):
        walk.open(tab, 'page tab')
        walk.settle(2)
        say_frames(walk, f'Settings, {tab}')
    walk.open('Network Ledger…', 'push button')
    walk.window('^Network Ledger$')
    walk.settle(2)
    say_frames(walk, 'Network Ledger')
    walk.key('Escape')
    walk.settle(2)
    walk.open('Proof…', 'push button')
    walk.window('^Proof$')
    walk.settle(2)
    say_frames(walk, 'Proof')
    walk.stop_app()
    walk.start_app(onboarded=False)
    walk.settle(2)
    say_frames(walk, 'welcome')


def shown_words(walk, roles=('label', 'push button', 'text', 'paragraph', 'list item', 'heading', 'alert')):
    """The names of the showing objects of Lumaret's windows whose roles are given, window by
    window: what a sighted user reads there."""
    import pyatspi
    words = []
    for app in pyatspi.Registry.getDesktop(0):
        if not app or 'Lumaret' not in (app.name or ''):
            continue
        for window in [app.getChildAtIndex(i) for i in range(app.childCount)]:
            try:
                if not window.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                found = []
                stack = [window]
                while stack:
                    node = stack.pop(0)
                    try:
                        if node.getRoleName() in roles and node.name and node.getState().contains(pyatspi.STATE_SHOWING):
                            found.append(node.name)
                        stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
                    except Exception:
                        pass
                words.append((f'{window.getRoleName()} {window.name!r}', found))
            except Exception:
                pass
    return words


def say_shown(walk, moment, containing=None):
    print(f'  shown {moment}:')
    for window, found in shown_words(walk):
        for name in found:
            if containing is None or any(c in name for c in containing):
                print(f'      {window}: {name[:200]!r}')


def add_note(walk, text):
    walk.find('New memory note', 'text').queryComponent().grabFocus()
    walk.settle()
    walk.type(text, 60)
    walk.key('Return', f'Return to add the note {text!r}')
    walk.settle(2)


def fill_disk(folder):
    with open(os.path.join(folder, 'walk-filler'), 'wb') as f:
        try:
            while True:
                f.write(b'\0' * (1 << 20))
                f.flush()
        except OSError:
            pass
    print(f'  the home folder is full: {shutil.disk_usage(folder).free} bytes free')


def path_full_disk(walk):
    """A home on a 64 MB tmpfs that fills: a note added, Forget Everything; a reply that fails,
    the disk filled, Retry, Ctrl+Q and Quit; then room, a restart, and what is there."""
    if os.geteuid() != 0:
        print('  skipped: mounting the small home folder needs root')
        return
    home = walk.session.env['HOME']
    os.makedirs(home, exist_ok=True)
    subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64m,mode=0700', 'tmpfs', home], check=True)
    try:
        walk.start_app()
        send_message(walk, 'Hello')
        open_settings(walk, 'Abilities')
        add_note(walk, 'I like green tea')
        fill_disk(home)
        add_note(walk, 'I live by the sea')
        say_shown(walk, 'after a note added with the disk full', ['sea', 'saved', 'Saved', 'quits'])
        walk.act('Forget Everything', 'push button')
        walk.settle(3)
        say_shown(walk, 'after Forget Everything with the disk full', ['tea', 'sea', 'deleted', 'Forgot', 'space'])
        walk.key('Escape', 'Escape (Settings)')
        walk.settle(2)
        os.remove(os.path.join(home, 'walk-filler'))
        print(f'  room again: {shutil.disk_usage(home).free} bytes free')
        walk.server.failing = True
        send_message(walk, 'Fail please')
        walk.server.failing = False
        fill_disk(home)
        walk.act('Retry', 'push button')
        walk.settle(4)
        say_shown(walk, 'after Retry with the disk full', ['walk', 'failing', 'saved', 'Saved', 'disk'])
        walk.key('ctrl+q', 'Ctrl+Q with the disk full')
        walk.settle(3)
        say_shown(walk, 'by the quit question')
        quit_button = next((n for _, names in shown_words(walk, ('push button',)) for n in names
                            if n.startswith('Quit')), None)
        if quit_button:
            walk.act(quit_button, 'push button')
        try:
            walk.app.wait(20)
            print(f'  Lumaret ended ({walk.app.returncode})')
        except subprocess.TimeoutExpired:
            print('  !! Lumaret did not end after the quit')
        os.remove(os.path.join(home, 'walk-filler'))
        walk.reader.stop()
        walk.start_app(fresh=False)
        walk.settle(3)
        walk.open('Hello', 'list item')
        walk.settle(2)
        say_shown(walk, 'after a restart with room, the chat opened', ['Hello', 'walk', 'HTTP', 'Fail', 'saved'])
        open_settings(walk, 'Abilities')
        say_shown(walk, 'the notes after the restart', ['tea', 'sea'])
    finally:
        if hasattr(walk, 'app'):
            walk.stop_app()
            del walk.app
        subprocess.run(['umount', '-l', home])


def path_welcome_shortcut(walk):
    """The welcome: Continue to the shortcut page, press the shortcut, hear "It works!"."""
    walk.start_app(onboarded=False)
    walk.settle(3)
    walk.act('Continue', 'push button')
    walk.settle(3)
    walk.key('ctrl+shift+space', 'Ctrl+Shift+Space (the shortcut test)')
    walk.settle(5)


def path_unlock(walk):
    """Lock with Ctrl+Shift+L, Unlock, the login password (WALK_PASSWORD), Return."""
    password = os.environ.get('WALK_PASSWORD')
    if not password:
        print('  skipped: set WALK_PASSWORD to the login password of the user running the walk')
        return
    walk.start_app(extra={'appLockEnabled': 'true'})
    walk.key('ctrl+shift+l', 'Ctrl+Shift+L (Lock)')
    walk.settle(3)
    walk.act('Unlock', 'push button')
    walk.settle(3)
    walk.mark('typing the password')
    walk.xdotool('type', '--delay', '80', password)
    walk.key('Return', 'Return after the password')
    walk.settle(8)


# --- a kill in the middle of a reply, a damaged data key, a second copy -----------------------------

def data_folder(walk):
    return os.path.join(walk.session.env['HOME'], '.local', 'share')


def launch(walk, label, env=None, wait=True):
    """Starts Lumaret again on the walk's home as it was left (its settings untouched), with `env`
    over the session's, as walk.app unless `wait` is false (then the process is given back)."""
    walk.launches = getattr(walk, 'launches', 1) + 1
    log = open(os.path.join(walk.session.base, f'{walk.name}-app-{walk.launches}.log'), 'wb')
    process = subprocess.Popen([walk.app_path], env={**walk.session.env, **(env or {})}, cwd=walk.base,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    walk.session.processes.append(process)
    walk.mark(label)
    if not wait:
        return process
    walk.app = process
    walk.reader = TreeReader(walk.session, walk.base)
    walk.window(r'^Lumaret$', 30)
    return process


def kill_app(walk, label):
    walk.mark(label)
    os.kill(walk.app.pid, signal.SIGKILL)
    walk.app.wait(10)
    walk.reader.stop()
    print(f'  Lumaret killed ({walk.app.returncode})')


def quit_app(walk):
    """Ends Lumaret as a logout does (SIGTERM) and says how it ended."""
    walk.reader.stop()
    walk.app.send_signal(signal.SIGTERM)
    try:
        walk.app.wait(15)
        print(f'  Lumaret ended ({walk.app.returncode})')
    except subprocess.TimeoutExpired:
        print('  !! Lumaret did not end within 15 s of SIGTERM; killed')
        walk.app.kill()
        walk.app.wait()


def list_items(walk):
    """The names of every list item of Lumaret's windows that shows."""
    return [name for _, names in shown_words(walk, ('list item',)) for name in names]


def slow_reply_words(walk):
    """The text of the slow reply as the transcript gives it (its item's name), and the number of
    the last of its words ("w37" → 37); ('', 0) while there is none."""
    for name in list_items(walk):
        numbers = re.findall(r'\bw(\d+)\b', name)
        if numbers:
            return name, int(numbers[-1])
    return '', 0


def clip(text, keep=90):
    return text if len(text) <= 2 * keep else f'{text[:keep]} … {text[-keep:]}'


def path_kill_reply(walk):
    """A long reply streaming slowly; kill -9 after 6 s of its text; a restart on the same home and
    the chat opened: the text shown before and after, its state, and what was said; then a quit and
    one more start."""
    walk.start_app()
    send_message(walk, 'Hello')
    walk.server.slow = True
    try:
        walk.find('Message input', 'text').queryComponent().grabFocus()
        walk.settle()
        walk.type('Count slowly')
        walk.key('Return', 'Return in the message field (a reply of 200 words over 20 s)')
        first = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            text, last = slow_reply_words(walk)
            if last and first is None:
                first = time.monotonic()
            if first is not None and time.monotonic() - first >= 6:
                break
            time.sleep(0.1)
        text, before = slow_reply_words(walk)
        sent = walk.server.sent
        kill_app(walk, f'kill -9 with w{before} shown (the server had sent {sent} of 200 words)')
    finally:
        walk.server.slow = False
    if not before:
        raise SystemExit('the slow reply never showed')
    print(f'  shown before the kill: {clip(text)!r}')
    for run in ('after the kill', 'after a quit and one more start'):
        launch(walk, f'Lumaret started again ({run})')
        walk.settle(3)
        say_shown(walk, f'at the start {run}', ['Hello', 'Count', 'Stopped', 'stopped', 'saved', 'lost'])
        walk.act('Hello', 'list item')
        walk.settle(3)
        text, after = slow_reply_words(walk)
        print(f'  the reply {run}: {clip(text)!r}')
        lost = before - after
        verdict = 'as promised' if 0 <= lost <= 20 else 'MORE THAN 2 s LOST' if lost > 20 else 'MORE THAN WAS SHOWN'
        print(f'  words shown before the kill: {before}; after: {after}; lost: {lost} '
              f'(about {lost * 0.1:.1f} s of the reply, {verdict})')
        say_shown(walk, f'in the chat {run}', ['Hello', 'Count', 'Stopped', 'stopped', 'w1 '])
        if run == 'after the kill':
            quit_app(walk)


def folder_state(folder):
    """Every file under `folder` with its size and SHA-256, by path relative to it."""
    import hashlib
    state = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, 'rb') as f:
                state[os.path.relpath(path, folder)] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest()[:12])
    return state


def say_changes(before, after, what):
    changed = [f'{p} {"made" if p not in before else "removed" if p not in after else "changed"}'
               for p in sorted(set(before) | set(after)) if before.get(p) != after.get(p)]
    print(f'  {what}: ' + ('nothing changed' if not changed else 'CHANGED: ' + ', '.join(changed)))


def keychain_items(path):
    try:
        with open(path, 'rb') as f:
            return [(i.get('account'), i.get('value')) for i in json.loads(f.read()).get('items', [])]
    except (OSError, ValueError, AttributeError) as error:
        return f'not understood ({error.__class__.__name__})'


def path_damaged_key(walk):
    """Chats saved; the data key damaged in its key file, the key file garbled, the key removed: at
    each start what is shown and said, Tab through the window, a message tried, the files kept; the
    key file put back: the chats again."""
    walk.start_app()
    send_message(walk, 'Hello')
    quit_app(walk)
    data = data_folder(walk)
    items = os.path.join(data, 'app.zaravel.Lumaret', 'keychain', 'items.json')
    store = os.path.join(data, 'Zaravel')
    with open(items, 'rb') as f:
        good = f.read()
    print(f'  the key file holds: {[account for account, _ in keychain_items(items)]}')
    document = json.loads(good)

    def with_key(value):
        copy = json.loads(good)
        copy['items'] = [dict(i, value=value) if i['account'] == 'local-data-key' else i for i in copy['items']
                         if value is not None or i['account'] != 'local-data-key']
        return json.dumps(copy).encode()
    damages = [
        ('the data key damaged (a 5-byte value)', with_key('c2hvcnQ=')),
        ('the key file garbled (cut short)', good[:len(good) // 2]),
        ('the data key removed', with_key(None)),
    ]
    assert any(i['account'] == 'local-data-key' for i in document['items'])
    for what, damaged in damages:
        print(f'\n  -- {what}')
        with open(items, 'wb') as f:
            f.write(damaged)
        kept = folder_state(store)
        launch(walk, f'Lumaret started with {what}')
        walk.settle(4)
        say_shown(walk, f'at the start with {what}')
        for i in range(8):
            walk.key('Tab', f'Tab ({i + 1})')
            walk.settle(1.5)
        walk.key('alt+f', 'Alt+F (the File menu)')
        walk.settle(2)
        walk.key('Escape')
        walk.settle(1)
        open_settings(walk, 'Privacy')
        erase = find_name_starting(walk, 'Delete All Local Data')
        print(f'  in Settings → Privacy: {erase!r}' if erase else '  !! no "Delete All Local Data" in Settings → Privacy')
        walk.key('Escape', 'Escape (Settings)')
        walk.settle(2)
        try:
            walk.find('Message input', 'text').queryComponent().grabFocus()
            walk.settle()
            walk.type('Still there?')
            walk.key('Return', 'Return in the message field')
            walk.settle(4)
            say_shown(walk, 'after a message was sent', ['Still', 'walk', 'saved', 'cannot', 'key'])
        except SystemExit as error:
            print(f'  no message field: {error}')
        quit_app(walk)
        say_changes(kept, folder_state(store), 'the conversation store')
        with open(items, 'rb') as f:
            now = f.read()
        if now == damaged:
            print('  the key file: as it was left')
        else:
            print(f'  the key file CHANGED: {keychain_items(items)}')
    print('\n  -- the key file put back')
    with open(items, 'wb') as f:
        f.write(good)
    launch(walk, 'Lumaret started with the key file put back')
    walk.settle(3)
    walk.act('Hello', 'list item')
    walk.settle(3)
    say_shown(walk, 'the chat opened', ['Hello', 'Still'])


def other_display(walk):
    """A second X server with its own window manager; its number."""
    number = free_display()
    walk.session.start(f'xvfb-{number}', ['Xvfb', f':{number}', '-screen', '0', '1366x768x24', '-nolisten', 'tcp'])
    wait_until(lambda: os.path.exists(f'/tmp/.X11-unix/X{number}'), 10, 'the second X server start')
    process = subprocess.Popen(['openbox'], env={**walk.session.env, 'DISPLAY': f':{number}'},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    walk.session.processes.append(process)
    return number


def window_of(walk, process, display, timeout=15):
    """The title of the first visible window of `process` on `display`; None when none comes."""
    deadline = time.monotonic() + timeout
    env = {**walk.session.env, 'DISPLAY': display}
    while time.monotonic() < deadline and process.poll() is None:
        ids = subprocess.run(['xdotool', 'search', '--all', '--onlyvisible', '--pid', str(process.pid), '--name',
                              '.'], env=env, capture_output=True, text=True).stdout.split()
        if ids:
            return subprocess.run(['xdotool', 'getwindowname', ids[0]], env=env, capture_output=True,
                                  text=True).stdout.strip()
        time.sleep(0.1)
    return None


def active_window(walk):
    return subprocess.run(['xdotool', 'getactivewindow', 'getwindowname'], env=walk.session.env,
                          capture_output=True, text=True).stdout.strip()


def path_second_copy(walk):
    """Lumaret running; a second copy started with the same temporary folder, another one, another
    display, both: what it shows and says, that it opens no data; then kill -9 of the first and a
    new copy over its stale lock."""
    walk.start_app()
    send_message(walk, 'Hello')
    data = data_folder(walk)
    lock = os.path.join(data, 'Zaravel', 'Zaravel.lock')
    print(f'  the lock file: {read(lock).split()!r}')
    display = other_display(walk)
    elsewhere = os.path.join(walk.base, 'tmp-elsewhere')
    os.makedirs(elsewhere, exist_ok=True)
    cases = [
        ('the same temporary folder and display, the window minimised', {}),
        ('another temporary folder', {'TMPDIR': elsewhere}),
        (f'another display (:{display})', {'DISPLAY': f':{display}'}),
        (f'another display (:{display}) and temporary folder', {'DISPLAY': f':{display}', 'TMPDIR': elsewhere}),
    ]
    for what, env in cases:
        print(f'\n  -- a second copy with {what}')
        if not env:
            subprocess.run(['xdotool', 'search', '--all', '--onlyvisible', '--pid', str(walk.app.pid), '--name',
                            '^Lumaret$', 'windowminimize'], env=walk.session.env)
            walk.settle(2)
            print(f'  the active window before: {active_window(walk)!r}')
        kept = folder_state(data)
        second = launch(walk, f'a second copy started with {what}', env, wait=False)
        shown_on = env.get('DISPLAY', walk.session.env['DISPLAY'])
        title = window_of(walk, second, shown_on)
        walk.settle(3)
        if title is not None:
            print(f'  the second copy shows a window {title!r} on {shown_on}')
            say_shown(walk, 'by the second copy', ['already', 'copy', 'display', 'OK'])
            # Its keys go to the display it shows on.
            walk.session.env['DISPLAY'], first_display = shown_on, walk.session.env['DISPLAY']
            try:
                walk.act('OK', 'push button')
            finally:
                walk.session.env['DISPLAY'] = first_display
        try:
            second.wait(10)
        except subprocess.TimeoutExpired:
            print('  !! the second copy did not end; killed')
            second.kill()
            second.wait()
        walk.settle(2)
        print(f'  the second copy ended ({second.returncode}); it wrote: '
              f'{read(os.path.join(walk.session.base, f"{walk.name}-app-{walk.launches}.log")).strip()[-400:]!r}')
        say_changes(kept, folder_state(data), 'the data folder')
        shown = window_of(walk, walk.app, walk.session.env['DISPLAY'], 1)
        print(f'  the first copy: {"running" if walk.app.poll() is None else f"ENDED ({walk.app.returncode})"}, '
              f'its window {"shown" if shown else "NOT SHOWN"}; the active window: {active_window(walk)!r}')
    kill_app(walk, 'kill -9 of the first copy')
    print(f'  the lock file left behind: {read(lock).split()!r}')
    launch(walk, 'a new copy over the stale lock')
    walk.settle(3)
    print(f'  the lock file now: {read(lock).split()!r} (the new copy is process {walk.app.pid})')
    walk.act('Hello', 'list item')
    walk.settle(3)
    say_shown(walk, 'in the new copy, the chat opened', ['Hello'])


# --- quitting twice, settings read back from disk, appearance switched ------------------------------

def showing_windows(walk):
    """(role, name) of each showing top-level window of Lumaret's, as AT-SPI reports it."""
    import pyatspi
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if not app or 'Lumaret' not in (app.name or ''):
                continue
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window and window.getState().contains(pyatspi.STATE_SHOWING):
                    found.append((window.getRoleName(), window.name))
        except Exception:
            pass
    return found


def say_windows(walk, moment):
    windows = showing_windows(walk)
    print(f'  windows {moment}: ' + (', '.join(f'{role} {name!r}' for role, name in windows) or 'none'))
    return windows


def app_still_running(walk, moment):
    running = walk.app.poll() is None
    print(f'  {moment}: Lumaret ' + ('still running' if running else f'ENDED ({walk.app.returncode})'))
    return running


def wait_for_exit(walk, moment, timeout=20):
    try:
        walk.app.wait(timeout)
        print(f'  {moment}: Lumaret ended with exit status {walk.app.returncode}')
    except subprocess.TimeoutExpired:
        print(f'  !! {moment}: Lumaret did not end within {timeout} s')
        say_windows(walk, 'left open')


def trigger_menu_item(walk, name):
    """Does the AT-SPI action of a menu item of Lumaret's, as the menus would on a click."""
    walk.mark(f'AT-SPI action on the menu item {name!r}')
    walk.find(name, 'menu item').queryAction().doAction(0)


def ghost_chat_with_a_message(walk):
    walk.key('ctrl+shift+n', 'Ctrl+Shift+N (New Ghost Chat)')
    walk.settle(2)
    send_message(walk, 'Hello')


def count_questions(walk, title):
    return sum(1 for role, name in showing_windows(walk) if name == title or role == 'alert' and title in name)


def path_quit_twice(walk):
    """A Ghost chat with a message, Ctrl+Q: the question; Ctrl+Q again and the menu's Quit while it is
    up; Escape; then Ctrl+Q while the Network Ledger's Export… chooser runs: it closes, the question
    comes; Drop: Lumaret ends. Then, with nothing to ask, Ctrl+Q in the Delete All question."""
    walk.start_app()
    ghost_chat_with_a_message(walk)
    walk.key('ctrl+q', 'Ctrl+Q (the question comes)')
    walk.settle(3)
    say_windows(walk, 'after Ctrl+Q')
    say_shown(walk, 'by the quit question', ['Ghost', 'saved', 'Drop', 'Keep', 'Cancel'])
    walk.key('ctrl+q', 'Ctrl+Q again while the question is up')
    walk.settle(3)
    say_windows(walk, 'after Ctrl+Q again')
    quit_item = find_name_starting(walk, 'Quit Lumaret')
    if quit_item:
        trigger_menu_item(walk, quit_item)
        walk.settle(3)
        say_windows(walk, 'after the menu\'s Quit while the question is up')
    else:
        print('  !! no menu item named "Quit Lumaret"')
    walk.key('Escape', 'Escape on the question')
    walk.settle(3)
    say_windows(walk, 'after Escape')
    app_still_running(walk, 'after Escape')
    say_shown(walk, 'the chat after Escape', ['Hello', 'Ghost'])

    # A window of ours that runs modally: the Network Ledger's Export… chooser.
    open_settings(walk, 'Privacy')
    walk.open('Network Ledger…', 'push button')
    walk.window('^Network Ledger$')
    walk.settle(2)
    walk.act('Export…')
    walk.window('Export|Save', 10)
    walk.settle(2)
    say_windows(walk, 'with the Export… chooser up')
    walk.key('ctrl+q', 'Ctrl+Q while the Export… chooser runs')
    walk.settle(3)
    say_windows(walk, 'after Ctrl+Q in the chooser')
    say_shown(walk, 'then', ['Ghost', 'saved', 'Export', 'Drop'])
    exported = [f for f in os.listdir(walk.base) if f.endswith('.csv')]
    print('  files the chooser wrote: ' + (', '.join(exported) or 'none'))
    walk.act('Drop', 'push button')
    wait_for_exit(walk, 'after Drop')
    walk.reader.stop()
    del walk.app
    log = os.path.join(walk.session.base, f'{walk.name}-app.log')
    shutil.copy(log, log.replace('-app.log', '-app-first.log'))

    # Nothing unsaved: Ctrl+Q in the Delete All question ends Lumaret at once.
    walk.start_app()
    open_settings(walk, 'Privacy')
    walk.act('Delete All Local Data…', 'push button')
    walk.settle(3)
    say_windows(walk, 'with the Delete All question up')
    walk.key('ctrl+q', 'Ctrl+Q while the Delete All question runs')
    wait_for_exit(walk, 'after Ctrl+Q in the Delete All question')
    walk.reader.stop()
    del walk.app


def retried(walk, what, attempt, tries=5):
    """Does `attempt` again with fresh objects when one it found went away meanwhile (a widget's
    accessible object is made again when the widget changes)."""
    for i in range(tries):
        try:
            return attempt()
        except Exception as error:
            if i == tries - 1 or 'No such object' not in str(error) and 'not found' not in str(error):
                raise
            # The AT-SPI client's cache may still hold an object the application has dropped.
            import pyatspi
            for app in pyatspi.Registry.getDesktop(0):
                try:
                    if app and 'Lumaret' in (app.name or ''):
                        app.clear_cache()
                except Exception:
                    pass
            time.sleep(0.5)


def open_page(walk, page):
    try:
        retried(walk, page, lambda: walk.open(page, 'page tab'), tries=2)
    except Exception as error:
        # Seen on the tab shown when Settings opens: its object answers to its name but not to its
        # action. Another tab and back gets there.
        print(f'  !! the action of the page tab {page!r} failed: {error}')
        retried(walk, page, lambda: walk.open('Privacy' if page != 'Privacy' else 'General', 'page tab'))
        walk.settle(1)
        retried(walk, page, lambda: walk.open(page, 'page tab'))
    walk.settle(1)


def read_conf(walk):
    values = {}
    path = os.path.join(walk.session.env['HOME'], '.config', 'Zaravel', 'Lumaret.conf')
    for line in read(path).splitlines():
        if '=' in line and not line.startswith('['):
            key, value = line.split('=', 1)
            values[key.strip()] = value.strip()
    return values


def restart_keeping_settings(walk):
    """Quits with Ctrl+Q, then starts Lumaret again on what it wrote."""
    walk.key('ctrl+q', 'Ctrl+Q (quit before the restart)')
    wait_for_exit(walk, 'the quit before the restart')
    walk.reader.stop()
    walk.app = walk.session.start(f'{walk.name}-app-again', [walk.app_path], cwd=walk.base)
    walk.reader = TreeReader(walk.session, walk.base)
    walk.window(r'^Lumaret$', 30)


# Check boxes and their settings: the page they are on, the key, what the walk writes before the
# start (the opposite of the default, where it is safe to turn on).
TOGGLES = [
    ('General', 'Reduce animation', 'reduceAnimation', 'true'),
    ('General', 'Show icon in the system tray', 'showMenuBarIcon', 'false'),
    ('Abilities', 'Look things up online', 'webAccessEnabled', 'false'),
    ('Abilities', 'Remember things between conversations', 'memoryEnabled', 'false'),
    # Read code blocks aloud is enabled while Speak responses aloud is on: it goes first.
    ('Voice', 'Read code blocks aloud', 'speakCodeBlocks', 'true'),
    ('Voice', 'Speak responses aloud', 'voiceOutputEnabled', 'true'),
    ('Voice', 'Automatically send transcriptions', 'autoSendTranscription', 'true'),
    ('Privacy', 'Auto-summarize dropped files', 'autoSummarizeDroppedFiles', 'true'),
]
APPEARANCES = [('Match System', 'system'), ('Light', 'light'), ('Dark', 'dark'), ('Gallery', 'gallery')]


def is_checked(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_CHECKED)


def press_by(walk, node, name, how):
    """Presses a check box or a choice by its AT-SPI toggle (or press) action, by Space with the
    keyboard on it, or by a click at the middle of its extents."""
    import pyatspi
    if how == 'action':
        action = node.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        if not names:
            print(f'  !! {name!r} offers no action (enabled: {node.getState().contains(pyatspi.STATE_ENABLED)})')
            return
        index = next((names.index(n) for n in ('toggle', 'press') if n in names), 0)
        walk.mark(f'AT-SPI action {names[index]!r} on {name!r}')
        action.doAction(index)
    elif how == 'space':
        node.queryComponent().grabFocus()
        time.sleep(0.8)
        walk.key('space', f'Space on {name!r}')
    else:
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        walk.mark(f'click on {name!r} at {x + w // 2}, {y + h // 2}')
        walk.xdotool('mousemove', str(x + w // 2), str(y + h // 2), 'click', '1')


def heard_since(walk, since):
    return [words for _, words in orca_queued(walk.session.orca_log, since)]


def check_toggle(walk, page, name, key, how, expected):
    """Presses one check box and says whether what is shown is its new state; what Orca said is
    judged at the end of the path (Orca writes its log in blocks)."""
    since = time.time()
    retried(walk, name, lambda: press_by(walk, walk.find(name, 'check box'), name, how))
    walk.settle(2)
    shown = retried(walk, name, lambda: is_checked(walk.find(name, 'check box')))
    verdict = 'as expected' if shown == expected else 'WRONG'
    print(f'  {page}/{name} by {how}: shown {"checked" if shown else "not checked"} ({verdict})')
    walk.toggled.append((since, time.time(), f'{page}/{name} by {how}', expected))
    return shown


def say_states_heard(walk):
    """For each press: what Orca queued about a checked state, and how often the new state."""
    for since, until, label, expected in walk.toggled:
        said = [words for t, words in orca_queued(walk.session.orca_log, since) if t < until
                and re.search(r'\bchecked\b', words)]
        told = [w for w in said if ('not checked' in w) != expected]
        print(f'  heard after {label}: the new state {len(told)} times' + ('' if len(told) == 1 else '  !!')
              + f'; all: {said!r}')
    for since, until, label in getattr(walk, 'chosen', []):
        said = [words for t, words in orca_queued(walk.session.orca_log, since) if t < until]
        told = [w for w in said if re.search(r'(?<!not )\bselected\b', w)]
        print(f'  heard after {label}: "selected" {len(told)} times' + ('' if len(told) == 1 else '  !!')
              + f'; all: {said!r}')


def path_toggle_from_disk(walk):
    """Check boxes and the appearance written to Lumaret.conf before the start: Settings shows them;
    each toggled by its AT-SPI action, by Space and by a click; Lumaret.conf after a quit and a
    restart holds what was shown."""
    preset = {key: value for _, _, key, value in TOGGLES}
    walk.toggled = []
    walk.chosen = []
    preset['appearance'] = 'dark'
    walk.start_app(extra=preset)
    open_settings(walk)
    print(f'  read from disk: {read_conf(walk)}')
    expected = {}
    for page, name, key, value in TOGGLES:
        open_page(walk, page)
        shown = is_checked(walk.find(name, 'check box'))
        want = value == 'true'
        print(f'  {page}/{name}: written {key}={value}, shown {"checked" if shown else "not checked"}'
              + ('' if shown == want else '  !! NOT WHAT WAS WRITTEN'))
        expected[key] = want
    open_page(walk, 'General')
    for title, raw in APPEARANCES:
        shown = is_checked(walk.find(title, 'radio button'))
        if shown != (raw == 'dark'):
            print(f'  !! appearance {title}: shown {"chosen" if shown else "not chosen"}, written dark')
    print('  appearance: ' + ', '.join(f'{t} {"chosen" if is_checked(walk.find(t, "radio button")) else "-"}'
                                      for t, _ in APPEARANCES))

    for page, name, key, _ in TOGGLES:
        open_page(walk, page)
        for how in ('action', 'space', 'click'):
            expected[key] = not expected[key]
            check_toggle(walk, page, name, key, how, expected[key])
    open_page(walk, 'General')
    for (title, raw), how in zip([APPEARANCES[1], APPEARANCES[0], APPEARANCES[1]], ('action', 'space', 'click')):
        since = time.time()
        retried(walk, title, lambda: press_by(walk, walk.find(title, 'radio button'), title, how))
        walk.settle(2)
        chosen = [t for t, _ in APPEARANCES if is_checked(walk.find(t, 'radio button'))]
        print(f'  appearance {title} by {how}: chosen {chosen}')
        walk.chosen.append((since, time.time(), f'appearance {title} by {how}'))
        expected['appearance'] = raw
    walk.settle(2)

    before = read_conf(walk)
    say_states_heard(walk)
    walk.key('Escape', 'Escape (Settings)')
    walk.settle(1)
    restart_keeping_settings(walk)
    after = read_conf(walk)
    for key, want in expected.items():
        raw = want if isinstance(want, str) else ('true' if want else 'false')
        print(f'  {key}: shown last {raw}; on disk before the quit {before.get(key)!r}, after the restart '
              f'{after.get(key)!r}' + ('' if after.get(key) == raw else '  !! NOT KEPT'))
    open_settings(walk)
    for page, name, key, _ in TOGGLES:
        open_page(walk, page)
        shown = is_checked(walk.find(name, 'check box'))
        print(f'  after the restart {page}/{name}: shown {"checked" if shown else "not checked"}'
              + ('' if shown == expected[key] else '  !! NOT WHAT WAS CHOSEN'))


def screenshot(walk, moment):
    shot = os.path.join(walk.base, re.sub(r'\W+', '-', moment).strip('-') + '.png')
    subprocess.run(['import', '-window', 'root', shot], env=walk.session.env, stderr=subprocess.DEVNULL)
    print(f'  picture {moment}: {shot}')


def path_appearance_switch(walk):
    """The main window and Settings open: the appearance switched through Light, Dark, Match System
    and Gallery (and a painting of the gallery chosen), a picture of the screen before and after each."""
    walk.start_app(extra={'appearance': 'system'})
    send_message(walk, 'Hello')
    open_settings(walk)
    # Settings beside the main window, so that both are in each picture.
    walk.xdotool('search', '--onlyvisible', '--name', '^Settings$', 'windowmove', '%@', '700', '0')
    walk.settle(1)
    screenshot(walk, 'before, Match System')
    for title, raw in [APPEARANCES[1], APPEARANCES[2], APPEARANCES[0], APPEARANCES[3], APPEARANCES[2]]:
        walk.act(title, 'radio button')
        walk.settle(3)
        if walk.app.poll() is not None:
            raise SystemExit(f'Lumaret ended ({walk.app.returncode}) after the switch to {title}')
        screenshot(walk, f'after {title}')
        if raw == 'gallery':
            tiles = [n for _, names in shown_words(walk, ('push button', 'radio button', 'list item'))
                     for n in names if n not in {t for t, _ in APPEARANCES}]
            print(f'  gallery controls: {tiles[:30]}')
    print(f'  on disk: appearance={read_conf(walk).get("appearance")!r}')


PATHS = {
    'ledger-export': path_ledger_export,
    'proof-export': path_proof_export,
    'ai-again': path_ai_again,
    'fields': path_fields,
    'mode-menu': path_mode_menu,
    'gallery-add': path_gallery_add,
    'gallery-add-file': path_gallery_add_file,
    'welcome-shortcut': path_welcome_shortcut,
    'unlock': path_unlock,
    'fit': path_fit,
    'full-disk': path_full_disk,
    'kill-reply': path_kill_reply,
    'damaged-key': path_damaged_key,
    'second-copy': path_second_copy,

    'quit-twice': path_quit_twice,
    'toggle-from-disk': path_toggle_from_disk,
    'appearance-switch': path_appearance_switch,
}


def main():
    if '--read-tree' in sys.argv:
        read_tree_forever()
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('paths', nargs='*', help='paths to walk (default: all); --list names them')
    parser.add_argument('--app', required=True, help='the Lumaret program to walk')
    parser.add_argument('--how', choices=['return', 'space', 'action'], default='return',
                        help='how a path presses its controls (default: Return)')
    parser.add_argument('--keep', action='store_true', help='keep the session folder with its logs')
    parser.add_argument('--list', action='store_true', help='name the paths and stop')
    args = parser.parse_args()
    if args.list:
        for name, path in PATHS.items():
            print(f'{name:18} {path.__doc__}')
        return 0
    unknown = [p for p in args.paths if p not in PATHS]
    if unknown:
        parser.error('unknown path: ' + ', '.join(unknown) + ' (--list names them)')

    base = tempfile.mkdtemp(prefix='lumaret-walk.')
    session = Session(base)
    server = ModelServer()
    failed = []
    try:
        session.up()
        print(f'walk: display :{session.display}, model server on 127.0.0.1:{server.port}, logs in {base}')
        for name in args.paths or list(PATHS):
            walk = Walk(session, os.path.abspath(args.app), server, args.how, name)
            print(f'\n== {name} (by {args.how}): {PATHS[name].__doc__}')
            since = time.time()
            try:
                PATHS[name](walk)
            except SystemExit as error:
                print(f'  !! {error}')
                failed.append(name)
            finally:
                if hasattr(walk, 'app'):
                    if not walk.stop_app():
                        failed.append(name)
            report(walk.marks, orca_queued(session.orca_log, since),
                   speechd_spoken(session.speech_log_dir, since))
    finally:
        server.stop()
        session.down()
        if not args.keep and not failed:
            shutil.rmtree(base, ignore_errors=True)
        else:
            print(f'\nwalk: logs kept in {base}')
    if failed:
        print('walk: these paths did not finish: ' + ', '.join(sorted(set(failed))))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
