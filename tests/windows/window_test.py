#!/usr/bin/env python3
"""The Windows window under Wine against the fake WebView2 engine (fake_webview2/).

    window_test.py GROUP LAUNCHER_EXE FAKE_LOADER_DLL SOURCE_DIR

Each run copies the program and the fake loader into a folder of their own (the window loads
WebView2Loader.dll from the program's folder), gives the fake a scenario, runs the program in a
Wine prefix kept for these tests, and checks the fake's record, the journal and the exit code.
"""
import atexit
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

GROUP, LAUNCHER, FAKE, SOURCE = sys.argv[1:5]
WINE_RUN = os.path.join(SOURCE, 'tools', 'windows', 'wine-run')
PREFIX = os.path.join(os.path.dirname(os.path.abspath(FAKE)), 'wine-prefix')
ORIGIN = 'https://app.localhost'
ENTRY = ORIGIN + '/index.html'
HANG = 120  # seconds: only to catch a hang

failures = []
scratch = []
atexit.register(lambda: [shutil.rmtree(d, ignore_errors=True) for d in scratch])


def scratch_dir(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    scratch.append(path)
    return path


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what, file=sys.stderr)


def win_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class Run:
    def __init__(self, steps=(), env=None, with_loader=True, data=None, hang=HANG):
        self.hang = hang
        self.dir = scratch_dir('qs-window-')
        self.prog = os.path.join(self.dir, 'prog')
        os.makedirs(self.prog)
        shutil.copy(LAUNCHER, os.path.join(self.prog, 'quillstone-launcher.exe'))
        if with_loader:
            shutil.copy(FAKE, os.path.join(self.prog, 'WebView2Loader.dll'))
        self.data = data or os.path.join(self.dir, 'data')
        os.makedirs(self.data, exist_ok=True)
        self.record_path = os.path.join(self.dir, 'record.jsonl')
        scenario = os.path.join(self.dir, 'scenario.jsonl')
        with open(scenario, 'w', encoding='utf-8') as f:
            for step in steps:
                f.write(json.dumps(step) + '\n')
        self.env = dict(os.environ)
        self.env.pop('QUILLSTONE_DEVNET', None)
        self.env.update({
            'WINEPREFIX': PREFIX,
            # The opener must not reach a browser of this machine through Wine.
            'WINEDLLOVERRIDES': 'mscoree,mshtml=;winebrowser.exe=d',
            'QUILLSTONE_DATA_DIR': win_path(self.data),
            'QUILLSTONE_NO_DISCORD': '1',
            'QS_FAKE_WEBVIEW2_RECORD': win_path(self.record_path),
            'QS_FAKE_WEBVIEW2_SCENARIO': win_path(scenario),
        })
        self.env.update(env or {})
        self.process = None

    def start(self, args=()):
        self.process = subprocess.Popen(
            [WINE_RUN, os.path.join(self.prog, 'quillstone-launcher.exe'), *args], env=self.env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors='replace')
        return self

    def wait(self):
        try:
            self.stdout, self.stderr = self.process.communicate(timeout=self.hang)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.stdout, self.stderr = self.process.communicate()
            check(False, 'the launcher hung')
        self.code = self.process.returncode
        return self

    def run(self, args=()):
        return self.start(args).wait()

    def record(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding='utf-8') as f:
            return [json.loads(line) for line in f if line.strip()]

    def calls(self, name):
        return [r for r in self.record() if r.get('call') == name]

    def events(self, name):
        return [r for r in self.record() if r.get('event') == name]

    def journal(self):
        path = os.path.join(self.data, 'logs', 'launcher.log')
        if not os.path.exists(path):
            return ''
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()

    def index_of(self, predicate):
        for i, r in enumerate(self.record()):
            if predicate(r):
                return i
        return -1


CLOSE = [{'step': 'sleep', 'ms': 200}, {'step': 'window-close'}]


def ended_by_closing(run):
    """The window closed and the program waited for the runtime's processes before it ended."""
    check(run.code == 0, f'exit code {run.code}: {run.stderr[-2000:]}')
    close = run.index_of(lambda r: r.get('call') == 'close')
    exited = run.index_of(lambda r: r.get('event') == 'browser-exited')
    check(close >= 0, 'the web view was closed')
    check(exited > close, 'the program waited for the browser process to end')


def openssl(*args, cwd):
    subprocess.run(['openssl', *args], cwd=cwd, check=True, capture_output=True)


def authority(folder, name):
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', f'/CN={name}',
            '-addext', 'basicConstraints=critical,CA:TRUE', '-addext',
            'keyUsage=critical,keyCertSign,cRLSign', '-keyout', f'{name}.key', '-out',
            f'{name}.pem', cwd=folder)


def server(folder, name, host, ca):
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', f'/CN={host}', '-keyout',
            f'{name}.key', '-out', f'{name}.csr', cwd=folder)
    with open(os.path.join(folder, f'{name}.ext'), 'w', encoding='utf-8') as f:
        f.write(f'subjectAltName=DNS:{host}\n')
    openssl('x509', '-req', '-in', f'{name}.csr', '-CA', f'{ca}.pem', '-CAkey', f'{ca}.key',
            '-CAcreateserial', '-days', '2', '-extfile', f'{name}.ext', '-out', f'{name}.pem',
            cwd=folder)
    with open(os.path.join(folder, f'{name}.pem'), encoding='ascii') as f:
        return f.read()


def group_start():
    # With the local network override, the web view goes through its proxy and accepts the
    # certificates of its authority, and of no other.
    devnet = scratch_dir('qs-devnet-')
    authority(devnet, 'local')
    authority(devnet, 'other')
    with open(os.path.join(devnet, 'local.pem'), encoding='ascii') as f:
        local_ca = f.read()
    good = server(devnet, 'good', 'news.quillstone.example', 'local')
    foreign = server(devnet, 'foreign', 'news.quillstone.example', 'other')
    with open(os.path.join(devnet, 'devnet.json'), 'w', encoding='utf-8') as f:
        json.dump({'connect': '127.0.0.1:9', 'proxy': '127.0.0.1:7',
                   'ca': win_path(os.path.join(devnet, 'local.pem'))}, f)
    news = 'https://news.quillstone.example/a'
    certificates = [
        {'step': 'certificate-error', 'name': 'local', 'uri': news, 'leaf': good,
         'chain': [local_ca]},
        # Naming the local authority in the chain is not being signed by it.
        {'step': 'certificate-error', 'name': 'foreign', 'uri': news, 'leaf': foreign,
         'chain': [local_ca]},
        {'step': 'certificate-error', 'name': 'other host', 'uri': 'https://example.com/',
         'leaf': good, 'chain': [local_ca]},
        {'step': 'certificate-error', 'name': 'garbage', 'uri': news, 'leaf': 'not a pem',
         'chain': ['neither']},
    ]
    run = Run(certificates + CLOSE, env={
        'QUILLSTONE_STARTUP_TRACE': '1',
        'QUILLSTONE_DEVNET': win_path(os.path.join(devnet, 'devnet.json'))}).run()
    verdicts = {r['name']: r['allowed'] for r in run.events('certificate-error')}
    check(verdicts == {'local': True, 'foreign': False, 'other host': False, 'garbage': False},
          f'only the local authority\'s certificates for their host: {verdicts}')
    ended_by_closing(run)
    record = run.record()
    order = [r.get('call') for r in record if r.get('call') in ('version', 'environment',
                                                                 'controller', 'navigate')]
    check(order[:4] == ['version', 'environment', 'controller', 'navigate'],
          f'runtime asked before the window, then environment, controller, page: {order}')
    env = run.calls('environment')[0]
    check(env['user_data'] == win_path(run.data) + '\\webview',
          f'the web view folder under QUILLSTONE_DATA_DIR: {env["user_data"]}')
    check(env['browser_folder'] == '', 'the installed runtime, not a fixed one')
    check(env.get('language') == 'fr-FR', 'French runtime texts')
    check(env.get('arguments') == '--proxy-server=http://127.0.0.1:7',
          f'the local network proxy: {env.get("arguments")}')

    window = run.calls('controller')[0]
    scale = window['dpi'] / 96
    check(window['title'] == 'Quillstone Studios', f'window title {window["title"]!r}')
    check((window['width'], window['height']) == (round(1366 * scale), round(768 * scale)),
          f'window size {window["width"]}x{window["height"]} at {window["dpi"]} dpi')
    check(window['popup'] and not window['caption'] and not window['resizable'],
          'frameless, not resizable')
    check(window['app_window'], 'a taskbar button')
    check(not window['visible'], 'the window is shown only once the page is on its way')
    background = run.calls('background')
    check(background and background[0]['a'] == 255 and
          (background[0]['r'], background[0]['g'], background[0]['b']) == (0x0a, 0x0e, 0x18),
          f'the page background before the first frame: {background}')

    settings = {r['name']: r['value'] for r in run.calls('setting')}
    for name in ('AreDevToolsEnabled', 'AreHostObjectsAllowed', 'IsStatusBarEnabled',
                 'IsZoomControlEnabled', 'IsPinchZoomEnabled', 'IsSwipeNavigationEnabled',
                 'IsPasswordAutosaveEnabled', 'IsGeneralAutofillEnabled',
                 'AreDefaultScriptDialogsEnabled', 'AreBrowserAcceleratorKeysEnabled',
                 'IsNonClientRegionSupportEnabled'):
        check(settings.get(name) is False, f'{name} off, got {settings.get(name)}')

    filters = run.calls('filter')
    check(len(filters) == 1 and filters[0]['uri'] == ORIGIN + '/*' and
          filters[0]['kinds'] == 0xffffffff, f'one filter for every source: {filters}')
    check(not run.calls('plain-filter'), 'not the plain filter, which misses other-process frames')

    scripts = run.calls('script')
    check(len(scripts) == 1, f'one document script without a migration: {len(scripts)}')
    api = scripts[0]['text'] if scripts else ''
    check(api.find(f"if (window !== window.top || location.origin !== '{ORIGIN}') return;") <
          api.find('const token'), 'the guard runs before the token is in scope')
    check(re.search(r"const token = '[0-9a-f]{64}'", api), 'a 32-byte token')
    check('chrome.webview' in api and 'webkit' not in api, 'the transport is chrome.webview')

    navigations = run.calls('navigate')
    check(navigations and navigations[0]['uri'] == ENTRY and navigations[0]['scripts_added'],
          f'the entry page once the scripts are in place: {navigations[:1]}')
    check(re.search(r'\[shell\] stage window-shown \d+', run.stderr), 'start-up trace stages')
    check('WebView2 : runtime 131.0.2903.70' in run.journal(), 'the runtime version journalled')


def group_pages():
    paths = ['/', '/index.html', '/clicker.html', '/clicker/main.js', '/clicker/clicker.css',
             '/style.css?v=2#top', '/js/reseau.js', '/icons/32x32.png', '/%69ndex.html',
             '/nope.html', '/%2e%2e/%2e%2e/etc/passwd', '/index%00.html', '/%zz']
    steps = [{'step': 'request', 'uri': ORIGIN + p} for p in paths]
    steps[1]['find'] = 'Garde au moins 2 Go pour Windows.'  # the settings' memory hint
    steps.append({'step': 'request', 'uri': 'https://app.localhost.evil.test/index.html'})
    run = Run(steps + CLOSE, env={'QUILLSTONE_STARTUP_TRACE': '1'}).run()
    ended_by_closing(run)
    answers = {r['uri']: r for r in run.events('response')}

    def headers(uri):
        out = {}
        for line in answers[uri].get('headers', '').split('\r\n'):
            name, _, value = line.partition(': ')
            out[name] = value
        return out

    def size(name):
        return os.path.getsize(os.path.join(SOURCE, name))

    # The Windows page names Windows in its memory hint.
    index = size('ui/index.html') - len('le système'.encode()) + len('Windows'.encode())
    cases = [  # path, status, type, body size, mini-game module
        ('/', 200, 'text/html; charset=utf-8', index, False),
        ('/index.html', 200, 'text/html; charset=utf-8', index, False),
        ('/%69ndex.html', 200, 'text/html; charset=utf-8', index, False),
        ('/clicker.html', 200, 'text/html; charset=utf-8', size('ui/clicker.html'), False),
        ('/clicker/main.js', 200, 'text/javascript; charset=utf-8', size('ui/clicker/main.js'),
         True),
        ('/clicker/clicker.css', 200, 'text/css; charset=utf-8', size('ui/clicker/clicker.css'),
         False),
        ('/style.css?v=2#top', 200, 'text/css; charset=utf-8', size('ui/style.css'), False),
        ('/js/reseau.js', 200, 'text/javascript; charset=utf-8', None, False),
        ('/icons/32x32.png', 200, 'image/png', size('icons/32x32.png'), False),
        ('/nope.html', 404, 'text/plain; charset=utf-8', len('introuvable\n'), False),
        ('/%2e%2e/%2e%2e/etc/passwd', 404, 'text/plain; charset=utf-8', 12, False),
        ('/index%00.html', 404, 'text/plain; charset=utf-8', 12, False),
        ('/%zz', 404, 'text/plain; charset=utf-8', 12, False),
    ]
    for path, status, mime, body, module in cases:
        uri = ORIGIN + path
        answer = answers.get(uri)
        check(answer is not None, f'{path}: asked')
        if answer is None:
            continue
        check(answer['status'] == status, f'{path}: status {answer["status"]}, wanted {status}')
        h = headers(uri)
        check(h.get('Content-Type') == mime, f'{path}: type {h.get("Content-Type")}')
        check(h.get('X-Content-Type-Options') == 'nosniff', f'{path}: nosniff')
        check(h.get('Cache-Control') == 'no-cache', f'{path}: no-cache')
        if body is not None:
            check(answer['body_size'] == body, f'{path}: body {answer["body_size"]}, wanted {body}')
        check((h.get('Access-Control-Allow-Origin') == 'null') == (module and status == 200),
              f'{path}: opaque-origin readers only for the mini-game modules')
        policy = h.get('Content-Security-Policy', '')
        entry = path.split('?')[0] in ('/', '/index.html', '/%69ndex.html')
        check(policy.startswith("default-src 'self'"), f'{path}: policy {policy[:40]}')
        check(('sandbox allow-scripts allow-popups' in policy) != entry,
              f'{path}: opaque origin for every page but the entry page')
        if not entry:
            check(f"'self' {ORIGIN}" in policy and 'app:' not in policy,
                  f'{path}: the page origin beside self, not a scheme source')
    check(answers[ORIGIN + '/nope.html'].get('body_head') == 'introuvable\n', '404 text')
    check(answers[ORIGIN + '/index.html'].get('found') is True, 'the Windows memory hint')
    check(run.calls('environment')[0].get('arguments') == '',
          'no proxy without the local network override')
    other = answers.get('https://app.localhost.evil.test/index.html')
    check(other is not None and other['status'] == 404, 'another host gets 404, not a page')
    check(all(r['status'] is not None for r in answers.values()),
          'every request answered: nothing left to the network')
    check('[shell] served /index.html ' in run.stderr, 'each served file traced')


def message(id_, kind='invoke', token='$TOKEN', source=None, **fields):
    json_ = {'id': id_, 'kind': kind, **fields}
    if token is not None:
        json_['token'] = token
    step = {'step': 'message', 'json': json_}
    if source:
        step['source'] = source
    return step


def group_bridge():
    steps = [
        message(1, command='get_launcher_version', args={}),
        message(2, command='nope'),
        message(3),
        message(4, kind='bogus'),
        message(5, token='0' * 64, command='get_launcher_version'),
        message(6, source='https://news.quillstone.example/a', command='get_launcher_version'),
        message(7, token=None, command='get_launcher_version'),
        message(8, source='https://app.localhost.evil.test/', command='get_launcher_version'),
        message(9, kind='drag'),
        # A worker's answer for a page that has been replaced meanwhile is dropped.
        {**message(10, command='get_install_info', args={'arg': 'summit'}),
         'then_navigate': ENTRY},
        message(11, command='get_install_info', args={'arg': 'summit'}),
        {'step': 'await-record', 'contains': '"id":11'},
        # The page is told it is hidden: a child web view is not told of minimise or hide.
        message(12, command='window_minimize'),
        {'step': 'await-record', 'contains': '"call":"visible","value":false'},
        {'step': 'sleep', 'ms': 500},
    ]
    run = Run(steps + CLOSE).run()
    ended_by_closing(run)
    replies = {}
    for post in run.calls('post'):
        m = post['message']
        if isinstance(m, dict) and m.get('kind') == 'reply':
            replies.setdefault(m['id'], []).append(m)
    version = replies.get(1, [{}])[0]
    check(version.get('ok') is True and version.get('value') == '3.0.0-beta.3',
          f'a command reply by id: {version}')
    check(replies.get(2, [{}])[0].get('error') == 'commande inconnue : nope', 'unknown command')
    check(replies.get(3, [{}])[0].get('error') == 'commande absente', 'missing command')
    check(replies.get(4, [{}])[0].get('error') == 'message inconnu', 'unknown message kind')
    for refused in (5, 6, 7, 8):
        check(refused not in replies, f'message {refused} refused without an answer')
    check(replies.get(9, [{}])[0].get('ok') is True, 'drag answered')
    check(10 not in replies, 'no answer reaches the page that replaced the asking one')
    check(len(replies.get(11, [])) == 1, 'a task command answered once by id')
    minimized = run.index_of(lambda r: r.get('message', {}) == {'id': 12, 'kind': 'reply',
                                                                 'ok': True, 'value': None})
    hidden = [i for i, r in enumerate(run.record())
              if r.get('call') == 'visible' and r['value'] is False]
    check(minimized >= 0 and hidden and hidden[-1] > minimized,
          'the web view hidden once the window is minimised')
    check(all(p['source'].startswith(ORIGIN + '/') for p in run.calls('post')),
          'posts only while our page is shown')


def group_rules():
    steps = [
        {'step': 'navigate', 'uri': 'https://example.com/page', 'user': True},
        {'step': 'navigate', 'uri': 'mailto:contact@quillstone.example'},
        {'step': 'navigate', 'uri': 'http://app.localhost/index.html'},
        {'step': 'navigate', 'uri': 'https://news.quillstone.example/a'},
        {'step': 'navigate', 'uri': ENTRY},
        {'step': 'frame-navigate', 'uri': 'https://video.example/embed/1'},
        {'step': 'frame-navigate', 'uri': 'https://example.org/link', 'user': True},
        {'step': 'new-window', 'uri': 'https://example.net/'},
        {'step': 'new-window', 'uri': 'javascript:void(0)'},
        {'step': 'download', 'uri': 'https://quillstone.example/fichier.zip'},
        {'step': 'permission'},
        {'step': 'context-menu', 'items': ['back', 'forward', 'reload', 'cut', 'copy', 'paste',
                                           'selectAll', 'print', 'inspectElement']},
        {'step': 'context-menu', 'items': ['back', 'saveImageAs', 'inspectElement']},
        {'step': 'confirm', 'text': 'Se déconnecter ?'},
        {'step': 'await-record', 'contains': '"event":"confirm"'},
        {'step': 'process-failed', 'kind': 'render'},
        {'step': 'sleep', 'ms': 300},
    ]
    run = Run(steps + CLOSE).run()
    ended_by_closing(run)
    navigations = {r['uri']: r['cancelled'] for r in run.events('navigation')}
    for uri, cancelled in [('https://example.com/page', True),
                           ('mailto:contact@quillstone.example', True),
                           ('http://app.localhost/index.html', True),
                           ('https://news.quillstone.example/a', False), (ENTRY, False)]:
        check(navigations.get(uri) == cancelled, f'top navigation {uri}: cancelled={cancelled}')
    frames = {r['uri']: r['cancelled'] for r in run.events('frame-navigation')}
    check(frames.get('https://video.example/embed/1') is False, 'a frame embed loads')
    check(frames.get('https://example.org/link') is True, 'a click in a frame goes to the browser')
    windows = run.events('new-window')
    check(windows and all(w['handled'] and not w['opened'] for w in windows),
          'no new window ever')
    check(run.events('download') and run.events('download')[0]['cancelled'],
          'download cancelled')
    check(run.events('permission') and run.events('permission')[0]['state'] == 2,
          'permissions denied')
    menus = run.events('context-menu')
    check(len(menus) == 2 and menus[0]['items'] == ['cut', 'copy', 'paste', 'selectAll'] and
          not menus[0]['handled'], f'only the editing entries of the menu stay: {menus[:1]}')
    check(len(menus) == 2 and menus[1]['items'] == [] and menus[1]['handled'],
          'no menu at all rather than an empty one')
    confirm = run.events('confirm')
    boxes = [b for b in run.events('message-box') if 'Se déconnecter' in b['text']]
    check(confirm and confirm[0]['accepted'] and confirm[0].get('deferred'),
          'confirm() answered by the player, after the runtime\'s callback returned')
    check(boxes and boxes[0]['title'] == 'Quillstone Studios', f'confirm() in our box: {boxes}')
    journal = run.journal()
    for line in ['Lien externe ouvert dans le navigateur : example.com',
                 'Navigation refusée : mailto://',
                 'Lien externe ouvert dans le navigateur : app.localhost',
                 'Lien externe ouvert dans le navigateur : example.org',
                 'Lien externe ouvert dans le navigateur : example.net',
                 'Téléchargement refusé : quillstone.example',
                 'Processus web arrêté : rechargement de la page']:
        check(line in journal, f'journal: {line}')
    check('video.example' not in journal, 'a frame embed is not sent to the browser')
    failed = run.index_of(lambda r: r.get('event') == 'navigation' and r['uri'] == ENTRY)
    reload = [i for i, r in enumerate(run.record())
              if r.get('call') == 'navigate' and r['uri'] == ENTRY]
    check(len(reload) == 2 and reload[1] > failed, 'a lost page process reloads the entry page')


def group_failures():
    cases = [  # environment, journal line, reason, asks for the runtime
        ({'QS_FAKE_WEBVIEW2_RUNTIME': 'none'}, 'WebView2 : runtime absent',
         'runtime WebView2 absent', True),
        ({'QS_FAKE_WEBVIEW2_RUNTIME': '100.0.1185.36'},
         'WebView2 : runtime 100.0.1185.36 trop ancien (128.0.2739.15 au moins)',
         'runtime WebView2 trop ancien', True),
        ({'QS_FAKE_WEBVIEW2_FAULT': 'folder-refused'}, 'WebView2 : dossier du web view refusé',
         'dossier du web view refusé', False),
        ({'QS_FAKE_WEBVIEW2_FAULT': 'controller-failed'},
         'WebView2 : contrôleur non créé (0x80004005)', 'contrôleur WebView2 non créé', False),
    ]
    for env, line, reason, install in cases:
        run = Run(env=env).run()
        what = next(iter(env.values()))
        check(run.code == 1, f'{what}: exit code {run.code}')
        journal = run.journal()
        check(line in journal, f'{what}: journal {line!r}')
        failure = 'erreur au démarrage de Quillstone Studios : ' + reason
        check('Panique : ' + failure in journal, f'{what}: start-up failure journalled')
        boxes = run.events('message-box')
        check(boxes and failure in boxes[0]['text'] and boxes[0]['title'] == 'Quillstone Studios',
              f'{what}: the player is told: {boxes}')
        if install and boxes:
            check('« Microsoft Edge WebView2 Runtime »' in boxes[0]['text'] and
                  'https://developer.microsoft.com/microsoft-edge/webview2/' in boxes[0]['text'],
                  f'{what}: where to get the runtime')
            check(not run.calls('environment'), f'{what}: no window without a runtime')
        check(not run.calls('navigate'), f'{what}: no page')

    # The runtime's browser process lost while the page runs: said to the player, never a blank
    # window, and the program ends with the error status.
    run = Run([{'step': 'process-failed', 'kind': 'browser'}]).run()
    check(run.code == 1, f'browser process lost: exit code {run.code}')
    check('Processus du navigateur WebView2 arrêté' in run.journal() and
          'Panique : erreur au démarrage de Quillstone Studios : processus WebView2 arrêté'
          in run.journal(), 'browser process lost: journalled')
    check(run.events('message-box'), 'browser process lost: the player is told')


def group_single_instance():
    first = Run([{'step': 'await-journal',
                  'contains': 'Launcher relancé : fenêtre ramenée au premier plan',
                  'timeout_ms': 60000}, *CLOSE]).start()
    deadline = time.monotonic() + HANG
    while not first.calls('navigate') and time.monotonic() < deadline:
        if first.process.poll() is not None:
            break
        time.sleep(0.2)
    focus_before = len(first.calls('focus'))
    second = Run(data=first.data)
    second.record_path = first.record_path + '.second'
    second.env['QS_FAKE_WEBVIEW2_RECORD'] = win_path(second.record_path)
    second.run()
    check(second.code == 0, f'the second start ends normally: {second.code}')
    check(not second.record(), 'the second start opens no web view')
    first.wait()
    ended_by_closing(first)
    journal = first.journal()
    handed = journal.find('Launcher déjà ouvert : la fenêtre existante prend le relais')
    back = journal.find('Launcher relancé : fenêtre ramenée au premier plan')
    check(0 <= handed, 'the second start journals the hand-over')
    check(0 <= back, 'the first brings its window back')
    check(len(first.calls('focus')) > focus_before, 'the page gets the focus back')
    check(first.calls('visible')[-1]['value'] is True, 'the page is visible again')


def group_events():
    """Events reach our page only: a launch's progress, not while an outside site is shown."""
    standin, devnet = sys.argv[5], sys.argv[6]
    net = scratch_dir('qs-window-net-')
    server = subprocess.Popen([devnet, '--dir', os.path.join(net, 'net'), '--windows-java',
                               standin], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        ready = server.stdout.readline()
        check(ready.startswith('ready '), f'the local network started: {ready!r}')
        launch = {'instanceId': 'summit', 'username': 'Alex', 'lowSpec': False,
                  'optionalMods': {}}
        steps = [
            message(1, command='launch_game', args=launch),
            {'step': 'await-record', 'contains': '"kind":"event"', 'timeout_ms': 120000},
            {'step': 'navigate', 'uri': 'https://news.quillstone.example/a'},
            {'step': 'sleep', 'ms': 1500},
            {'step': 'navigate', 'uri': ENTRY},
            {'step': 'await-record', 'contains': '"event":"game-closed"', 'timeout_ms': 180000},
        ]
        # A whole first launch under Wine (Java, pack, version, assets) on a loaded machine: the
        # bound outlasts the scenario's own waits, so it only catches a hang.
        run = Run(steps + CLOSE, env={
            'QUILLSTONE_DEVNET': win_path(os.path.join(net, 'net', 'devnet-windows.json'))},
            hang=360).run()
    finally:
        server.terminate()
        server.wait()
    ended_by_closing(run)
    record = run.record()
    away = run.index_of(lambda r: r.get('event') == 'navigation' and
                        r['uri'] == 'https://news.quillstone.example/a')
    back = max(i for i, r in enumerate(record)
               if r.get('event') == 'navigation' and r['uri'] == ENTRY)
    events = [(i, r['message']) for i, r in enumerate(record)
              if r.get('call') == 'post' and r['message'].get('kind') == 'event']
    check(any(i < away and m['event'] == 'download-progress' and 'payload' in m
              for i, m in events), 'progress events reached the page as {event, payload}')
    check(not any(away < i < back for i, _ in events), 'no event while an outside site is shown')
    # The launch's end reaches the page shown at that moment: the page loaded since, or no page
    # at all when the launch ended while the outside site was shown (its event is then dropped).
    journal = run.journal()
    ended = 'Jeu fermé normalement' in journal or 'Fin du lancement avec erreur' in journal
    closed = [i for i, m in events if m['event'] == 'game-closed']
    check(ended, 'the launch ended')
    check(all(i > back for i in closed), 'the end is posted only to the page loaded since')
    if not closed:
        print('the launch ended while the outside site was shown: nothing to post', file=sys.stderr)
    check(all(r['source'].startswith(ORIGIN + '/') for r in run.calls('post')),
          'posts only while our page is shown')


GROUPS = {
    'events': group_events,
    'start': group_start,
    'pages': group_pages,
    'bridge': group_bridge,
    'rules': group_rules,
    'failures': group_failures,
    'single_instance': group_single_instance,
}

if __name__ == '__main__':
    GROUPS[GROUP]()
    if failures:
        print(f'{len(failures)} check(s) failed', file=sys.stderr)
        sys.exit(1)
    print('ok')
