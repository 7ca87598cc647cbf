#!/usr/bin/python3
"""The remote side of a simulated Windows node's SSH endpoint (sshd's forced command).

Windows nodes have no PowerShell here: this program answers, at the protocol level, the
command lines the collectors send, with C:\\ paths kept under the node folder's win/C. The two
node scripts make the gathering folder, honour -HoursAgo, -SkipCollectWindowEvent and the
memory threshold, and pack a zip; every other command line exits 1.
"""
import os
import re
import shutil
import sys
import zipfile

NODE_DIR = "/run/quenor-node"
DRIVE_ROOT = os.path.join(NODE_DIR, "win")
TEMP = "C:\\Windows\\Temp\\"
POWERSHELL = ("powershell", "powershell.exe",
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")


def host_name():
    with open("/etc/hostname", encoding="utf-8") as f:
        return f.read().strip()


def local_path(path):
    """C:\\a\\\\b/c -> <node>/win/C/a/b/c (separators of either kind, repeated or not)."""
    m = re.match(r"^([A-Za-z]):[\\/]*(.*)$", path)
    if not m:
        raise ValueError("not an absolute Windows path: " + path)
    parts = [p for p in re.split(r"[\\/]+", m.group(2)) if p]
    if any(p == ".." for p in parts):
        raise ValueError("path leaves its drive: " + path)
    return os.path.join(DRIVE_ROOT, m.group(1).upper(), *parts)


def words(line):
    """Blank-separated words; '...' with '' for a quote, "..." taken as it stands."""
    out, cur, i, have = [], [], 0, False
    while i < len(line):
        c = line[i]
        if c == " ":
            if have:
                out.append("".join(cur))
                cur, have = [], False
            i += 1
        elif c == "'":
            have = True
            i += 1
            while True:
                if i >= len(line):
                    raise ValueError("unterminated quote")
                if line[i] == "'" and line[i + 1:i + 2] == "'":
                    cur.append("'")
                    i += 2
                elif line[i] == "'":
                    i += 1
                    break
                else:
                    cur.append(line[i])
                    i += 1
        elif c == '"':
            have = True
            end = line.find('"', i + 1)
            if end < 0:
                raise ValueError("unterminated quote")
            cur.append(line[i + 1:end])
            i = end + 1
        else:
            have = True
            cur.append(c)
            i += 1
    if have:
        out.append("".join(cur))
    return out


def unquote(text):
    return text.replace("''", "'")


def run_command_text(script):
    """The -Command scripts the SSH communicator sends."""
    if script == "Write-Output 'connection_test'":
        print("connection_test")
        return 0
    m = re.fullmatch(r"if \(-not \(Test-Path '((?:[^']|'')*)'\)\) \{ New-Item -ItemType Directory "
                     r"-Path '((?:[^']|'')*)' -Force \| Out-Null \}", script)
    if m and m.group(1) == m.group(2):
        os.makedirs(local_path(unquote(m.group(1))), exist_ok=True)
        return 0
    m = re.fullmatch(r"if \(Test-Path '((?:[^']|'')*)'\) \{ exit 0 \} else \{ exit 1 \}", script)
    if m:
        return 0 if os.path.exists(local_path(unquote(m.group(1)))) else 1
    m = re.fullmatch(r"Remove-Item -Path ((?:'(?:[^']|'')*',?)+) -Force -ErrorAction "
                     r"SilentlyContinue", script)
    if m:
        for item in re.findall(r"'((?:[^']|'')*)'", m.group(1)):
            p = local_path(unquote(item))
            if os.path.isdir(p):
                shutil.rmtree(p, ignore_errors=True)
            elif os.path.lexists(p):
                os.remove(p)
        return 0
    return 1


def memory_share():
    try:
        with open(os.path.join(NODE_DIR, "memory"), encoding="utf-8") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return 60


def os_script(args):
    hours, skip_events = 100000, False
    i = 0
    while i < len(args):
        if args[i] == "-HoursAgo" and i + 1 < len(args) and re.fullmatch(r"-?\d+", args[i + 1]):
            hours = int(args[i + 1])
        elif args[i] == "-SkipCollectWindowEvent" and i + 1 < len(args) and \
                args[i + 1].lower() in ("$true", "$false"):
            skip_events = args[i + 1].lower() == "$true"
        else:
            print("A parameter cannot be found that matches parameter name '%s'." % args[i],
                  file=sys.stderr)
            return 1
        i += 2
    out = local_path(TEMP + "harlo_log\\" + host_name())
    os.makedirs(out, exist_ok=True)
    available = memory_share()
    print("Memory used: %.2f%%" % (100 - available))
    print("Memory available: %.2f%%" % available)
    if available <= 20:
        print("Available memory %d%% is below the threshold of 20%%: log collection skipped"
              % available)
        return 0
    with open(os.path.join(out, "memory_usage.out"), "w", encoding="utf-8") as f:
        f.write("Memory used: %.2f%%, available: %.2f%%\n" % (100 - available, available))
    with open(os.path.join(out, "collection.json"), "w", encoding="utf-8") as f:
        f.write('{"HoursAgo": %d, "SkipCollectWindowEvent": %s}\n'
                % (hours, "true" if skip_events else "false"))
    if not skip_events:
        for log in ("Security", "System", "Application"):
            with open(os.path.join(out, log + "_event.json"), "w", encoding="utf-8") as f:
                f.write("[]\n")
    print("Data saved in " + TEMP + "harlo_log\\" + host_name())
    return 0


def cluster_logs_script(args):
    if args:
        return 1
    root = local_path(TEMP + "harlo_log")
    out = os.path.join(root, host_name())
    os.makedirs(out, exist_ok=True)
    for name in ("pods", "containers"):
        src = os.path.join("/var/log", name)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(out, name), dirs_exist_ok=True)
        else:
            print("C:\\var\\log\\%s does not exist: skipped" % name)
    archive = local_path(TEMP + "support-bundle.zip")
    if os.path.exists(archive):
        os.remove(archive)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for base, _, files in os.walk(root):
            for f in files:
                full = os.path.join(base, f)
                z.write(full, os.path.relpath(full, root))
    shutil.rmtree(root)
    return 0


def run_file(args):
    if not args:
        return 1
    script = local_path(args[0])
    if not os.path.isfile(script):
        print("The argument '%s' to the -File parameter does not exist." % args[0],
              file=sys.stderr)
        return 1
    name = os.path.basename(script)
    if name == "harlo-get-os-cmds.ps1":
        return os_script(args[1:])
    if name == "harlo-get-cluster-logs.ps1":
        return cluster_logs_script(args[1:])
    return 1


def main():
    line = os.environ.get("SSH_ORIGINAL_COMMAND", "")
    try:
        w = words(line)
        if len(w) == 3 and w[0] == "scp" and w[1] in ("-t", "-f"):
            os.execv("/usr/bin/scp", ["scp", w[1], local_path(w[2])])
        if not w or w[0] not in POWERSHELL:
            return 1
        rest = w[1:]
        if len(rest) == 2 and rest[0] == "-Command":
            return run_command_text(rest[1])
        if rest[:4] == ["-ExecutionPolicy", "Bypass", "-NonInteractive", "-NoLogo"] and \
                rest[4:5] == ["-File"]:
            return run_file(rest[5:])
        if len(rest) == 1 and rest[0].startswith("cat "):
            path = local_path(rest[0][4:])
            if not os.path.isfile(path):
                return 1
            with open(path, encoding="utf-8") as f:
                sys.stdout.write(f.read())
            return 0
        return 1
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
