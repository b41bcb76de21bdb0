#!/usr/bin/env python3
"""The instrument in a real JACK host: jalv runs the built LV2 on a dummy JACK
server at 48 kHz and 128 frames, 16 notes struck every 2 s, once without an
editor (jalv, the console host) and once with it open (jalv.gtk3, which embeds
the plug-in's editor), and prints for each run the CPU of every process
involved (jalv, the editor's web view helper with its WebKit processes, the X
server, the JACK server) as a share of one core, and the xruns the server
reported while it was measured.

    tests/bench/jalv_bench.py [--seconds 60] [--build build] [--runs closed,open]

Installs what it needs (jackd2, jalv, xrandr) with apt-get when it is missing.
The editor shows on an Xvfb of its own that presents a 60 Hz mode, as the
editor's end-to-end tests do; its helper gets a runtime folder of its own, so
it shares no helper with other programs. A note on this machine: the dummy
JACK driver drops some periods on its own under load, so the xruns of one run
are meaningful only beside the other's, taken in the same minutes.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
URI = 'urn:quorvane-instruments:dazurovuvaz-one'
TICK = os.sysconf('SC_CLK_TCK')


def need(packages):
    missing = [p for p in packages if subprocess.run(['dpkg-query', '-W', '-f=${Status}', p],
                                                     capture_output=True, text=True).stdout.find('install ok installed') < 0]
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ['sudo']
    print('jalv_bench: installing ' + ' '.join(missing), file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND='noninteractive')
    subprocess.run(sudo + ['apt-get', 'update', '-qq'], check=True, env=env)
    subprocess.run(sudo + ['apt-get', 'install', '-y', '-qq', '--no-install-recommends'] + missing, check=True, env=env,
                   stdout=subprocess.DEVNULL)


def cpu_ticks(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


def tagged(tag):
    """Processes started below this run (the helper leaves its parent, so it is
    found by a variable of the environment it inherited), by name."""
    out = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/environ', 'rb') as f:
                if tag not in f.read().split(b'\0'):
                    continue
            with open(f'/proc/{d}/comm') as f:
                out[int(d)] = f.read().strip()
        except OSError:
            continue
    return out


def group(name):
    if name.startswith('jalv'):
        return 'jalv (host, plug-in, its editor window)'
    if name.startswith('quorvane-webvi'):
        return 'web view helper'
    if name.startswith('WebKit'):
        return 'WebKit processes'
    return None


def start_xvfb():
    r, w = os.pipe()
    x = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'],
                         pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b''
    while not number.endswith(b'\n'):
        c = os.read(r, 1)
        if not c:
            break
        number += c
    os.close(r)
    display = ':' + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    # A usual screen's 60 Hz (a bare Xvfb reports no rate, and the framework's
    # repaint timers then run at 100 Hz) and the work area a window manager publishes.
    mode = ['1600x1000_60', '108.6624', '1600', '1648', '1680', '1760', '1000', '1003', '1009', '1029', '+hsync', '-vsync']
    ok = all(subprocess.run(c, env=env, capture_output=True).returncode == 0 for c in (
        ['xrandr', '--newmode'] + mode, ['xrandr', '--addmode', 'screen', mode[0]], ['xrandr', '--output', 'screen', '--mode', mode[0]]))
    subprocess.run(['xprop', '-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1600, 1000'], env=env,
                   capture_output=True)
    return x, display, ok


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(what, seconds, check):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.2)
    print(f'jalv_bench: {what} did not happen within {seconds} s', file=sys.stderr)
    return False


def run(kind, args, env, tag, xvfb, jackd, notes_bin):
    jack_env = dict(env)
    cmd = ['jalv.gtk3', '-n', 'quor', URI] if kind == 'open' else ['jalv', '-n', 'quor', URI]
    # The console host reads commands from its input: it gets one that never ends.
    jalv = subprocess.Popen(cmd, env=jack_env, stdin=subprocess.PIPE if kind == 'closed' else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lsp = lambda: 'quor:' in subprocess.run(['jack_lsp'], env=jack_env, capture_output=True, text=True).stdout
    if not wait_for('jalv\'s JACK ports', 30, lsp):
        jalv.kill()
        return None
    if kind == 'open':
        wait_for('the editor\'s page', 30, lambda: any(n.startswith('WebKitWeb') for n in tagged(tag).values()))
    notes = subprocess.Popen([notes_bin], env=jack_env, stdout=subprocess.PIPE, text=True)
    time.sleep(args.warmup)
    load0 = os.getloadavg()[0]
    notes.send_signal(signal.SIGUSR1)
    x0 = notes.stdout.readline()
    while not x0.startswith('xruns'):
        x0 = notes.stdout.readline()
    procs = tagged(tag)
    procs[xvfb.pid] = 'Xvfb'
    procs[jackd.pid] = 'jackd'
    before = {p: cpu_ticks(p) for p in procs}
    t0 = time.time()
    time.sleep(args.seconds)
    wall = time.time() - t0
    after = {p: cpu_ticks(p) for p in procs}
    notes.send_signal(signal.SIGUSR1)
    x1 = notes.stdout.readline()
    while not x1.startswith('xruns'):
        x1 = notes.stdout.readline()
    load1 = os.getloadavg()[0]
    stop(notes)
    stop(jalv)
    shares = {}
    for p, name in procs.items():
        g = 'X server (Xvfb)' if name == 'Xvfb' else 'JACK server' if name == 'jackd' else group(name)
        if g is None or before[p] is None or after[p] is None:
            continue
        shares[g] = shares.get(g, 0.0) + 100.0 * (after[p] - before[p]) / TICK / wall
    return {'shares': shares, 'xruns': int(x1.split()[1]) - int(x0.split()[1]), 'load': (load0, load1), 'wall': wall}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--seconds', type=float, default=60)
    ap.add_argument('--warmup', type=float, default=8)
    ap.add_argument('--build', default=os.environ.get('QUOR_BUILD_DIR', os.path.join(ROOT, 'build')))
    ap.add_argument('--runs', default='closed,open')
    args = ap.parse_args()
    kinds = [k for k in args.runs.split(',') if k in ('closed', 'open')]
    need(['jackd2', 'jalv', 'x11-xserver-utils', 'x11-utils', 'xvfb', 'libjack-jackd2-dev', 'gcc'])
    lv2 = os.path.abspath(os.path.join(args.build, 'plugin', 'QuorvaneOne_artefacts', 'Release', 'LV2'))
    if not os.path.isdir(os.path.join(lv2, 'Quorvane Dazurovuvaz One.lv2')):
        sys.exit(f'jalv_bench: no built LV2 in {lv2} (build the QuorvaneOne_LV2 target)')
    work = tempfile.mkdtemp(prefix='quor-jalv-bench-')
    notes_bin = os.path.join(work, 'jack_notes')
    subprocess.run(['cc', '-O2', '-o', notes_bin, os.path.join(ROOT, 'tests', 'bench', 'jack_notes.c'), '-ljack'], check=True)
    tag = f'QUOR_JALV_BENCH={os.getpid()}'
    server = f'quor-bench-{os.getpid()}'
    xvfb, display, sixty = start_xvfb()
    env = dict(os.environ, DISPLAY=display, LV2_PATH=lv2, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION='1',
               XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, 'config'),
               XDG_DATA_HOME=os.path.join(work, 'data'), QUOR_JALV_BENCH=str(os.getpid()))
    env.pop('WAYLAND_DISPLAY', None)
    tagb = tag.encode()
    jackd = subprocess.Popen(['jackd', '-n', server, '-d', 'dummy', '-r', '48000', '-p', '128'], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {}
    try:
        if not wait_for('the JACK server', 20, lambda: subprocess.run(['jack_lsp'], env=env, capture_output=True).returncode == 0):
            sys.exit(1)
        print(f'jalv benchmark: dummy JACK at 48 kHz, 128 frames; 16 notes struck every 2 s; {args.seconds:.0f} s measured '
              f'after {args.warmup:.0f} s; display {display} at {"60 Hz" if sixty else "no reported rate"}; '
              f'LV2 from {lv2}')
        for kind in kinds:
            r = run(kind, args, env, tagb, xvfb, jackd, notes_bin)
            if r is None:
                continue
            results[kind] = r
            total = sum(v for k, v in r['shares'].items() if k != 'JACK server')
            print(f'{"editor open (jalv.gtk3)" if kind == "open" else "no editor (jalv)"}: load average {r["load"][0]:.2f}, '
                  f'then {r["load"][1]:.2f}; xruns {r["xruns"]} in {r["wall"]:.0f} s')
            for k in sorted(r['shares']):
                print(f'    {k:42s} {r["shares"][k]:6.2f} % of a core')
            print(f'    {"all but the JACK server":42s} {total:6.2f} % of a core')
        if 'open' in results and 'closed' in results:
            tot = lambda r: sum(v for k, v in r['shares'].items() if k != 'JACK server')
            adds = tot(results['open']) - tot(results['closed'])
            print(f'what the open editor adds: {adds:6.2f} % of a core (goal with 16 voices sounding: at most 15 %: '
                  f'{"met" if adds <= 15 else "missed"}); xruns {results["open"]["xruns"]} open against '
                  f'{results["closed"]["xruns"]} closed (goal: no more open than closed: '
                  f'{"met" if results["open"]["xruns"] <= results["closed"]["xruns"] else "missed"})')
    finally:
        stop(jackd)
        stop(xvfb)
        # The helper ends by itself once its host has gone; wait for it before the folder goes.
        wait_for('the editor\'s helper to end', 15, lambda: not tagged(tagb))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
