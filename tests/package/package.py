#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package: built with dpkg-buildpackage from a copy of the source tree, looked into,
installed with dpkg into a scratch root, started from its menu entry on the simulated
interface, and removed.

    package.py build   --source TREE --out DIR
    package.py install --out DIR
    package.py lintian --out DIR

`build` copies TREE's files (those git would commit: no build trees) to DIR/src/, builds there
and leaves the one .deb in DIR for the other two. Exit status 0 when the step passed.
"""

import glob
import os
import posixpath
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import STARTED  # noqa: E402
from harness.script import check, main, run  # noqa: E402
from harness.menuentry import desktop_entry  # noqa: E402

PACKAGE = "palvrin"
PRIVATE_LIBRARY = "libport.so.1"
APP_ID = "org.palvrin.palvrin"
DESKTOP_ENTRY = "/usr/share/applications/%s.desktop" % APP_ID
# What the dependencies must name: found by dpkg-shlibdeps in the binaries, or added by hand
# for what is only loaded at run time. A library's package may carry Debian 13's suffix for
# its 64-bit time_t rebuild (libqt6core6t64): the same library.
EXPECTED_DEPENDS = ["libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libstdc++6",
                    "fonts-liberation"]
# The end sound on a native Wayland session, loaded by name at the first end: the library (its
# sound server's driver brings it) and the bell's sound.
EXPECTED_RECOMMENDS = ["libcanberra-pulse", "sound-theme-freedesktop"]


def the_deb(out):
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(len(debs) == 1, "expected one package in %s, found %s" % (out, debs))
    return debs[0]


def dynamic_section(path):
    return run(["readelf", "-d", path])


def runpath(path):
    found = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]",
                      dynamic_section(path))
    return found.group(1).split(":") if found else []


# --- build ----------------------------------------------------------------------------------

def source_files(tree):
    """The files git would commit from the tree, committed or not yet: never a build tree."""
    listed = run(["git", "-C", tree, "ls-files", "-z", "--cached", "--others",
                  "--exclude-standard"])
    return [name for name in listed.split("\0") if name and os.path.isfile(
        os.path.join(tree, name))]


def project_version(tree):
    with open(os.path.join(tree, "CMakeLists.txt")) as lists:
        found = re.search(r"project\(palvrin VERSION (\S+)", lists.read())
    check(found, "CMakeLists.txt: no project version")
    return found.group(1)


def build(arguments):
    shutil.rmtree(arguments.out, ignore_errors=True)
    # dpkg-buildpackage writes the package beside the tree it builds, so the tree gets a
    # folder of its own.
    parent = os.path.join(arguments.out, "src")
    tree = os.path.join(parent, "%s-%s" % (PACKAGE, project_version(arguments.source)))
    for name in source_files(arguments.source):
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy2(os.path.join(arguments.source, name), os.path.join(tree, name))
    changelog = run(["dpkg-parsechangelog", "-l", os.path.join(tree, "debian/changelog"),
                     "-S", "Version"]).strip()
    check(changelog.split("-")[0] == project_version(tree),
          "debian/changelog is for %s, the project is %s: add an entry for the new version"
          % (changelog, project_version(tree)))

    env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=2")
    # The compiler cache, when there is one, as for any build here; the package is the same.
    if os.path.isdir("/usr/lib/ccache"):
        env.update(PATH="/usr/lib/ccache:" + env.get("PATH", "/usr/bin:/bin"),
                   CCACHE_BASEDIR=tree)
    result = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=tree, env=env,
                            capture_output=True, text=True)
    with open(os.path.join(arguments.out, "dpkg-buildpackage.log"), "w") as log:
        log.write(result.stdout + result.stderr)
    check(result.returncode == 0, "dpkg-buildpackage ended with %d:\n%s" % (
        result.returncode, "\n".join((result.stdout + result.stderr).splitlines()[-40:])))
    # The debugging symbols come as a package of their own, palvrin-dbgsym.
    built = glob.glob(os.path.join(parent, PACKAGE + "_*.deb"))
    check(len(built) == 1, "expected one package beside the tree, found %s" % built)
    shutil.move(built[0], arguments.out)
    deb = the_deb(arguments.out)
    print("built " + os.path.basename(deb))
    build_dir = tree

    fields = {name: run(["dpkg-deb", "-f", deb, name]).strip()
              for name in ("Package", "Version", "Architecture", "Maintainer", "Depends",
                           "Recommends", "Section", "Description")}
    check(fields["Package"] == PACKAGE, "package name " + fields["Package"])
    check(re.fullmatch(r"\d+\.\d+\.\d+-\d+", fields["Version"]), "version " + fields["Version"])
    check("<" in fields["Maintainer"], "maintainer " + fields["Maintainer"])
    depends = {re.split(r"[\s(:]", item.strip())[0] for item in fields["Depends"].split(",")}
    missing = [name for name in EXPECTED_DEPENDS
               if name not in depends and name + "t64" not in depends]
    check(not missing, "Depends lacks %s: %s" % (missing, fields["Depends"]))
    print("Depends: " + fields["Depends"])
    recommends = {item.strip() for item in fields["Recommends"].split(",")}
    check(set(EXPECTED_RECOMMENDS) <= recommends, "Recommends: " + fields["Recommends"])

    # The library is private: nothing for other packages to link against, no ldconfig call.
    control = run(["dpkg-deb", "-I", deb])
    for member in ("shlibs", "triggers", "postinst", "postrm"):
        check(not re.search(r"^\s+\d+ bytes,\s+\d+ lines\s+\*?\s*%s\b" % member, control, re.M),
              "the package has a %s file:\n%s" % (member, control))

    # Paths and kinds from the archive itself.
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        parts = line.split(None, 5)
        name = parts[5].split(" -> ")[0]
        entries[posixpath.normpath(name.lstrip("."))] = (parts[0][0], parts[5])
    outside = [path for path in entries if path != "/" and not path.startswith("/usr")]
    check(not outside, "files outside /usr: %s" % outside)
    icons = ["/usr/share/icons/hicolor/%sx%s/apps/palvrin.png" % (size, size) for size in
             sorted(re.findall(r"^window/icons/palvrin-(\d+)\.png$",
                               "\n".join(source_files(arguments.source)), re.M))]
    for path in ["/usr/bin/palvrin", DESKTOP_ENTRY,
                 "/usr/share/icons/hicolor/scalable/apps/palvrin.svg",
                 "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                 "/usr/share/doc/palvrin/README.md.gz", "/usr/share/doc/palvrin/copyright",
                 "/usr/share/doc/palvrin/docs/palvrin.png",
                 "/usr/share/doc/palvrin/changelog.Debian.gz",
                 "/usr/share/man/man1/palvrin.1.gz"] + icons:
        check(entries.get(path, ("?",))[0] == "-", "not a file in the package: " + path)
    links = [path for path in entries if posixpath.basename(path) == PRIVATE_LIBRARY]
    check(len(links) == 1, "the library by its soname: %s" % links)
    link = links[0]
    check(posixpath.basename(posixpath.dirname(link)) == PACKAGE
          and link.startswith("/usr/lib/"), "the library is not in a private folder: " + link)
    check(entries[link][0] == "l", link + " is not a link")
    target = entries[link][1].split(" -> ")[1]
    real = posixpath.join(posixpath.dirname(link), target)
    check(entries.get(real, ("?",))[0] == "-", "the soname link points to nothing: " + target)
    check(not [p for p in entries if posixpath.basename(p) == "libport.so"],
          "a development link is packaged")

    with tempfile.TemporaryDirectory(prefix="palvrin-deb-") as unpacked:
        # Unpacked only to read the binaries; the install test installs for real.
        run(["dpkg-deb", "-x", deb, unpacked])
        library = unpacked + real
        soname = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]*)\]",
                           dynamic_section(library))
        check(soname and soname.group(1) == PRIVATE_LIBRARY, "soname %s" % soname)
        program = unpacked + "/usr/bin/palvrin"
        paths = runpath(program)
        print("RUNPATH: " + ":".join(paths))
        resolved = [posixpath.normpath(p.replace("$ORIGIN", "/usr/bin").replace(
            "${ORIGIN}", "/usr/bin")) for p in paths]
        check(resolved and resolved[0] == posixpath.dirname(link),
              "the program's run path %s does not lead first to %s" % (paths,
                                                                    posixpath.dirname(link)))
        check(not [p for p in paths if build_dir in p or not p.startswith("$ORIGIN")],
              "the program's run path names a fixed folder: %s" % paths)
        check(len(paths) == 1, "the program's run path leads elsewhere too: %s" % paths)
        for binary in (program, library):
            check("not stripped" not in run(["file", "-b", binary]), binary + " is not stripped")
            check(build_dir.encode() not in open(binary, "rb").read(),
                  os.path.basename(binary) + " names the build tree")
        entry = desktop_entry(unpacked + DESKTOP_ENTRY)
        check(entry.get("Icon") == "palvrin", "menu entry's icon: %s" % entry.get("Icon"))
        check(entry.get("Exec", "").split()[0:1] == ["palvrin"],
              "menu entry's Exec: %s" % entry.get("Exec"))
        copyright = open(unpacked + "/usr/share/doc/palvrin/copyright").read()
        check(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                   "copyright-format/1.0/")
              and re.search(r"^License: GPL-3\.0\+$", copyright, re.M),
              "the copyright file is not the machine-readable GPL-3.0+ one")
    print("contents: %d entries, library at %s, %d icon sizes" % (len(entries), link,
                                                                   len(icons)))


# --- install --------------------------------------------------------------------------------

def scratch_root(root, deb):
    """A root that dpkg can install into and run maintainer scripts in, and nothing more.

    Its database lists only the packages this one depends on, as this machine has them, so
    that dpkg checks the dependencies against what the program will really run with.
    """
    admin = os.path.join(root, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers", "alternatives"):
        os.makedirs(os.path.join(admin, folder))
    open(os.path.join(admin, "available"), "w").close()
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    names = sorted({re.split(r"[\s(]", item.strip())[0] for item in depends.split(",")})
    stanzas = []
    for name in names:
        stanza = subprocess.run(["dpkg-query", "-s", name], capture_output=True, text=True)
        if stanza.returncode == 0:
            stanzas.append(stanza.stdout.strip() + "\n")
            # dpkg keeps a file list for every installed package: an empty one will do.
            package = re.search(r"^Package: (\S+)", stanza.stdout, re.M).group(1)
            arch = re.search(r"^Architecture: (\S+)", stanza.stdout, re.M).group(1)
            multi = re.search(r"^Multi-Arch: same", stanza.stdout, re.M)
            list_name = "%s:%s.list" % (package, arch) if multi else package + ".list"
            open(os.path.join(admin, "info", list_name), "w").close()
    with open(os.path.join(admin, "status"), "w") as status:
        status.write("\n".join(stanzas))
    # The maintainer scripts run chrooted in the root: a shell, the C library it needs and
    # ldconfig, outside /usr so that the package's own files stay apart.
    shell = shutil.which("sh")
    copies = {shell: "/bin/sh", shutil.which("ldconfig") or "/sbin/ldconfig": "/sbin/ldconfig"}
    for line in run(["ldd", os.path.realpath(shell)]).splitlines():
        found = re.search(r"(/\S+) \(0x", line)
        if found:
            copies[found.group(1)] = found.group(1).replace("/usr/lib", "/lib")
    for source, destination in copies.items():
        target = root + destination
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.realpath(source), target)
    os.makedirs(os.path.join(root, "etc"))
    os.makedirs(os.path.join(root, "tmp"))


def dpkg(root, *arguments):
    # dpkg wants ldconfig and start-stop-daemon on the PATH, which a user's often lacks.
    path = "/usr/local/sbin:/usr/sbin:/sbin:" + os.environ.get("PATH", "/usr/bin:/bin")
    return run(["dpkg", "--root=" + root, "--log=" + os.path.join(root, "dpkg.log")]
               + list(arguments), env=dict(os.environ, PATH=path))


def status_of(root):
    result = subprocess.run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                             "-W", "-f=${db:Status-Abbrev}", PACKAGE], capture_output=True,
                            text=True)
    return result.stdout.strip() if result.returncode == 0 else "unknown"


def package_files(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(os.path.join(root, "usr")) for name in names)


def start_from_menu(root, folder):
    """Runs the menu entry's Exec line, as a desktop would, with the installed bin first."""
    entry = desktop_entry(root + DESKTOP_ENTRY)
    # No file to open: the field codes (%f, %U, ...) expand to nothing.
    command = [word for word in entry["Exec"].split() if not word.startswith("%")]
    home = os.path.join(folder, "home")
    config = os.path.join(home, ".config")
    os.makedirs(config)
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    log = os.path.join(folder, "lines.log")
    env = {
        "PATH": os.path.join(root, "usr/bin") + ":/usr/bin:/bin",
        "HOME": home,
        "XDG_CONFIG_HOME": config,
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": "offscreen",
        "PORT_COM1": "none",
        "PORT_COM2": "sim",
        "PORT_SIM_LOG": log,
    }
    executable = shutil.which(command[0], path=env["PATH"])
    check(executable == os.path.join(root, "usr/bin", command[0]),
          "the menu entry's %s is %s, not the installed program" % (command[0], executable))
    output = open(os.path.join(folder, "palvrin.out"), "w+")
    process = subprocess.Popen([executable] + command[1:], env=env, stdin=subprocess.DEVNULL,
                               stdout=output, stderr=subprocess.STDOUT, cwd=folder)
    try:
        deadline = time.monotonic() + 20
        calls = []
        while time.monotonic() < deadline and len(calls) < len(STARTED):
            check(process.poll() is None, "the installed program ended with %s:\n%s" % (
                process.returncode, read(output)))
            time.sleep(0.05)
            calls = [line.split(" ", 1)[1] for line in read_lines(log)]
        check(calls[:len(STARTED)] == STARTED,
              "the installed program's line calls: %s\n%s" % (calls, read(output)))
        with open("/proc/%d/maps" % process.pid) as maps:
            libraries = {line.split()[-1] for line in maps if "libport.so" in line}
        installed = os.path.realpath(glob.glob(os.path.join(
            root, "usr/lib/**", PRIVATE_LIBRARY), recursive=True)[0])
        check(libraries == {installed}, "the program loaded %s, not %s" % (libraries, installed))
        print("started from the menu entry: %s; loaded %s" % (calls[0],
                                                               os.path.relpath(installed, root)))
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        output.close()


def read(stream):
    stream.seek(0)
    return stream.read()


def read_lines(path):
    try:
        with open(path) as log:
            return [line for line in log.read().splitlines() if " " in line]
    except FileNotFoundError:
        return []


def install(arguments):
    deb = the_deb(arguments.out)
    with tempfile.TemporaryDirectory(prefix="palvrin-root-") as scratch:
        root = os.path.join(scratch, "root")
        scratch_root(root, deb)
        print(dpkg(root, "--install", deb).strip())
        check(status_of(root) == "ii", "after install the package is %s" % status_of(root))
        listed = sorted(run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"),
                             "-L", PACKAGE]).split())
        files = package_files(root)
        check(files and all("/" + f in listed for f in files),
              "files not listed for the package: %s" % [f for f in files if "/" + f not in listed])

        folder = os.path.join(scratch, "run")
        os.makedirs(folder)
        start_from_menu(root, folder)

        print(dpkg(root, "--remove", PACKAGE).strip())
        print(dpkg(root, "--purge", PACKAGE).strip())
        check(status_of(root) in ("un", "unknown", "pn"),
              "after purge the package is %s" % status_of(root))
        left = package_files(root)
        check(not left, "left behind by the removal: %s" % left)
        leftover_dirs = [folder for folder, _, _ in os.walk(os.path.join(root, "usr"))]
        check(not leftover_dirs, "folders left behind: %s" % leftover_dirs)
        print("removed cleanly")


# --- lintian --------------------------------------------------------------------------------

def lintian(arguments):
    deb = the_deb(arguments.out)
    result = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True,
                            text=True)
    report = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
    print("\n".join(report) if report else "lintian: no tags")
    check(not [line for line in report if line.startswith("E: ")], "lintian reports errors")
    check(result.returncode == 0, "lintian ended with %d:\n%s" % (result.returncode,
                                                                 result.stderr))


STEPS = {"build": build, "install": install, "lintian": lintian}
TOOLS = {"build": ["git", "dpkg-buildpackage", "dpkg-parsechangelog", "dh", "dpkg-deb", "readelf",
                   "file"],
         "install": ["dpkg", "dpkg-query", "ldd"], "lintian": ["lintian"]}


def run_step(arguments):
    if arguments.step == "install" and os.geteuid() != 0:
        # dpkg installs as root, and runs the maintainer scripts chrooted: as root of a user
        # namespace of our own when we are not root.
        os.execvp("unshare", ["unshare", "--user", "--map-root-user", sys.executable]
                  + sys.argv)
    STEPS[arguments.step](arguments)


if __name__ == "__main__":
    sys.exit(main(__doc__, run_step, STEPS, {"--out": {"required": True}, "--source": {}},
                  tools=lambda arguments: [tool for tool in TOOLS[arguments.step]
                                           if shutil.which(tool) is None],
                  choice="step"))
