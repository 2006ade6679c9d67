#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds the two packages as `make package` does and checks them from outside.

  build      runs CPack for the Linux build (and the Windows build, when given) into OUT, and
             installs the Linux build into OUT/destdir (DESTDIR, prefix /usr)
  installed  the installed files: desktop-file-validate and appstreamcli validate pass, and the
             desktop file, metainfo, icons, man page, copyright, changelog and the program's
             About box agree with each other and name the project's version, address and
             maintainer, and no other address
  deb        the .deb: its name and control fields (Depends computed), a payload that is
             exactly the installed files, and no lintian errors (its other tags are printed)
  zip        the Windows zip: its name, its three files, the very swingarm.exe the Windows
             scenarios run, stripped, with a 256 px icon, its resources in one language and
             the project's version and address, and the texts with Windows line ends

usage: check_packages.py COMMAND --out DIR --version X.Y.Z --homepage URL --maintainer "NAME
       <ADDRESS>" --source DIR [options]

Python 3 standard library only; the checks call dpkg-deb, lintian, desktop-file-validate,
appstreamcli and groff.
"""

import argparse
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

DESKTOP_ID = "io.github.quillon.Swingarm"
COMMAND_TIMEOUT_S = 300
# Addresses a text may name beside the project's own: the format of Debian's copyright file.
OTHER_ADDRESSES = ("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class CheckFailed(Exception):
    pass


def run(argv, env=None, check=True):
    """(exit code, stdout, stderr) of a command; a missing command is a failed check."""
    try:
        r = subprocess.run(argv, env=env, capture_output=True, text=True,
                           timeout=COMMAND_TIMEOUT_S)
    except FileNotFoundError as e:
        raise CheckFailed(f"{argv[0]} is not installed ({e}); `make check` installs it")
    if check and r.returncode != 0:
        raise CheckFailed(f"{' '.join(argv)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.returncode, r.stdout, r.stderr


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


# --- build ---------------------------------------------------------------------------------

def linux_dir(out):
    return os.path.join(out, "linux")


def windows_dir(out):
    return os.path.join(out, "windows")


def destdir(out):
    return os.path.join(out, "destdir")


def command_build(args):
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    run([args.cpack, "--config", os.path.join(args.linux_build, "CPackConfig.cmake"),
         "-B", linux_dir(args.out)])
    if args.windows_build:
        run([args.cpack, "--config", os.path.join(args.windows_build, "CPackConfig.cmake"),
             "-B", windows_dir(args.out)])
    env = dict(os.environ, DESTDIR=destdir(args.out))
    run([args.cmake, "--install", args.linux_build, "--prefix", "/usr"], env=env)
    print(f"packages in {args.out}:", sorted(os.listdir(linux_dir(args.out))))


# --- the installed files -------------------------------------------------------------------

def installed_files(root):
    """Every file below root, as absolute paths of the installed system ("/usr/bin/...")."""
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add("/" + os.path.relpath(os.path.join(folder, name), root))
    return found


def png_size(path):
    data = read(path, "rb")[:24]
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def check_gzip_n(path):
    """Debian's gzip -9n: no file name and no time in the header; returns the text."""
    data = read(path, "rb")
    expect(data[:2] == b"\x1f\x8b", f"{path} is not gzip")
    flags, mtime = data[3], struct.unpack("<I", data[4:8])[0]
    expect(not flags & 0x08, f"{path} carries a file name (gzip without -n)")
    expect(mtime == 0, f"{path} carries a time stamp (gzip without -n)")
    expect(data[8] == 2, f"{path} is not compressed with -9")
    return gzip.decompress(data).decode("utf-8")


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read_string(read(path))
    return parser["Desktop Entry"]


def raw_files_address(homepage):
    """Where the hosting serves the repository's files (the metainfo's screenshot)."""
    return homepage.replace("https://github.com/", "https://raw.githubusercontent.com/", 1)


def check_addresses(what, text, args, required=True):
    """The text names the project's address (when required) and no web address but the
    project's, its files' and the few of OTHER_ADDRESSES; no configure placeholder is left."""
    left = re.search(r"@[A-Z][A-Z0-9_]*@", text)
    expect(not left, f"{what}: the placeholder {left and left.group(0)} is left")
    own = (args.homepage, raw_files_address(args.homepage))
    for address in re.findall(r"https?://[^\s<>\"')]+", text):
        expect(address in OTHER_ADDRESSES or
               any(address == o or address.startswith(o + "/") for o in own),
               f"{what} names {address}, not the project's address {args.homepage}")
    if required:
        expect(args.homepage in text, f"{what} does not name {args.homepage}")


def about_text(version, homepage):
    """The first two lines of the About box as the program holds them (8-bit text)."""
    return re.compile(rb"Swingarm " + re.escape(version.encode()) + rb" \(c\) 20[0-9]{2}[^\n]*\n"
                      + re.escape(homepage.encode()) + rb"\n\n")


def check_program_texts(root, args):
    program = read(f"{root}/usr/bin/swingarm", "rb")
    expect(about_text(args.version, args.homepage).search(program),
           f"the About box of /usr/bin/swingarm does not read \"Swingarm {args.version} (c) "
           f"...\" and {args.homepage}")


def check_desktop_and_metainfo(root, args):
    desktop = f"{root}/usr/share/applications/{DESKTOP_ID}.desktop"
    metainfo = f"{root}/usr/share/metainfo/{DESKTOP_ID}.metainfo.xml"
    rc, out, err = run(["desktop-file-validate", desktop], check=False)
    expect(rc == 0 and not (out + err).strip(), f"desktop-file-validate: {out}{err}")
    run(["appstreamcli", "validate", "--no-net", "--explain", metainfo])
    run(["appstreamcli", "validate-tree", "--no-net", root])

    check_addresses("the desktop entry", read(desktop), args, required=False)
    check_addresses("the metainfo", read(metainfo), args)
    entry = desktop_entry(desktop)
    expect(entry["Icon"] == DESKTOP_ID, f"Icon={entry['Icon']}")
    program = entry["Exec"].split()[0]
    expect(os.access(f"{root}/usr/bin/{program}", os.X_OK), f"Exec={entry['Exec']} not installed")
    expect(entry.get("StartupWMClass") == program, "StartupWMClass must be the WM_CLASS the "
           f"program gets from its name: {entry.get('StartupWMClass')}")
    expect(set(entry["Categories"].strip(";").split(";")) >= {"AudioVideo", "Audio"},
           entry["Categories"])

    component = ET.parse(metainfo).getroot()
    expect(component.get("type") == "desktop-application", component.get("type"))
    expect(component.findtext("id") == DESKTOP_ID, component.findtext("id"))
    expect(component.findtext("project_license") == "MIT", "project_license")
    expect(component.findtext("metadata_license") in ("MIT", "CC0-1.0"), "metadata_license")
    launchable = component.find("launchable")
    expect(launchable is not None and launchable.get("type") == "desktop-id"
           and launchable.text == f"{DESKTOP_ID}.desktop", "launchable")
    expect([b.text for b in component.iter("binary")] == [program], "provides/binary")
    expect({c.text for c in component.iter("category")} == {"AudioVideo", "Audio"}, "categories")
    rating = component.find("content_rating")
    expect(rating is not None and rating.get("type") == "oars-1.1", "content_rating")
    urls = {u.get("type"): u.text for u in component.iter("url")}
    expect(urls.get("homepage") == args.homepage, f"metainfo homepage {urls.get('homepage')}")
    expect(component.findtext("developer_name"), "metainfo developer_name")
    releases = [r.get("version") for r in component.iter("release")]
    expect(releases and releases[0] == args.version,
           f"newest release in the metainfo is {releases[:1]}, the project is {args.version}")
    images = [i.text for i in component.iter("image")]
    expect(len(images) == 1, images)
    match = re.fullmatch(re.escape(raw_files_address(args.homepage)) +
                         r"/v([0-9.]+)/(docs/[\w.-]+\.png)", images[0])
    expect(match is not None, f"screenshot URL {images[0]}")
    expect(match.group(1) == args.version, f"screenshot taken at tag v{match.group(1)}")
    expect(os.path.isfile(os.path.join(args.source, match.group(2))),
           f"screenshot {match.group(2)} is not in the tree")


def check_icons(root, args):
    sources = os.path.join(args.source, "res", "icons", "hicolor")
    sizes = sorted(d for d in os.listdir(sources)
                   if os.path.isfile(os.path.join(sources, d, "apps", "swingarm.png")))
    expect(sizes, "no PNG icons in res/icons/hicolor")
    for size in sizes:
        path = f"{root}/usr/share/icons/hicolor/{size}/apps/{DESKTOP_ID}.png"
        expect(os.path.isfile(path), f"{path} not installed")
        w, h = png_size(path)
        expect(f"{w}x{h}" == size, f"{path} is {w}x{h}")
        expect(read(path, "rb") == read(os.path.join(sources, size, "apps", "swingarm.png"), "rb"),
               f"{path} is not the generated icon")
    svg = os.path.join(sources, "scalable", "apps", f"{DESKTOP_ID}.svg")
    installed = f"{root}/usr/share/icons/hicolor/scalable/apps/{DESKTOP_ID}.svg"
    expect(os.path.isfile(installed), f"{installed} not installed")
    expect(read(installed, "rb") == read(svg, "rb"), f"{installed} is not the generated icon")


def groff_warnings(text):
    try:
        r = subprocess.run(["groff", "-man", "-ww", "-z"], input=text, text=True,
                           capture_output=True, timeout=60)
    except FileNotFoundError as e:
        raise CheckFailed(f"groff is not installed ({e})")
    return r.stderr if r.returncode == 0 else f"groff failed ({r.returncode}): {r.stderr}"


def check_man_page(root, args):
    path = f"{root}/usr/share/man/man1/swingarm.1.gz"
    text = check_gzip_n(path)
    check_addresses("the man page", text, args)
    title = re.search(r"^\.TH .*$", text, re.M)
    expect(title and f'"Swingarm {args.version}"' in title.group(0), f"man page title {title}")
    name, address = re.fullmatch(r"(.+) <(.+)>", args.maintainer).groups()
    expect(name in text and address in text, f"the man page does not name {args.maintainer}")
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                    "EXIT STATUS", "DIAGNOSTICS"):
        expect(re.search(rf'^\.SH "?{section}"?$', text, re.M), f"man page lacks {section}")
    for word in ("Swingarm3.conf", "SWINGARM_DEBUG", "--help", "--version"):
        expect(word in text.replace("\\-", "-"), f"man page does not mention {word}")
    warnings = groff_warnings(text)
    expect(not warnings.strip(), f"groff warns about the man page:\n{warnings}")


def check_copyright_and_changelog(root, args):
    doc = f"{root}/usr/share/doc/swingarm"
    copyright_text = read(f"{doc}/copyright")
    expect(copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"),
        "copyright is not in Debian's machine-readable format")
    expect(re.search(r"^Files: \*\nCopyright: .+\nLicense: MIT$", copyright_text, re.M),
           "copyright: no Files: * paragraph under MIT")
    # The MIT text in the copyright file is the one in LICENSE, folded as the format wants.
    licence = read(os.path.join(args.source, "LICENSE")).split("\n\n", 2)[2].strip()
    folded = copyright_text.split("\nLicense: MIT\n", 2)[-1]
    unfolded = "\n".join("" if line == " ." else line[1:] for line in folded.rstrip().split("\n"))
    expect(unfolded == licence, "the licence text in copyright differs from LICENSE")
    check_addresses("copyright", copyright_text, args)
    fields = dict(re.findall(r"^([\w-]+): (.*)$", copyright_text.split("\n\n")[0], re.M))
    expect(fields.get("Upstream-Contact") == args.maintainer,
           f"copyright Upstream-Contact: {fields.get('Upstream-Contact')!r}")
    expect(fields.get("Source") == args.homepage, f"copyright Source: {fields.get('Source')!r}")
    changelog = check_gzip_n(f"{doc}/changelog.gz")
    check_addresses("changelog", changelog, args, required=False)
    expect(changelog.startswith(f"swingarm ({args.version}) "),
           f"changelog starts with {changelog.splitlines()[0]!r}, the project is {args.version}")
    expect(re.search(rf"^ -- {re.escape(args.maintainer)}  ", changelog, re.M),
           f"the changelog's entry is not signed by {args.maintainer}")


def command_installed(args):
    root = destdir(args.out)
    expect(os.path.isdir(root), f"{root} missing: the package_build test makes it")
    return [lambda: check_desktop_and_metainfo(root, args), lambda: check_icons(root, args),
            lambda: check_man_page(root, args), lambda: check_copyright_and_changelog(root, args),
            lambda: check_program_texts(root, args)]


# --- the .deb ------------------------------------------------------------------------------

def the_deb(args):
    path = os.path.join(linux_dir(args.out), f"swingarm_{args.version}_amd64.deb")
    expect(os.path.isfile(path), f"{path} not written; written: {os.listdir(linux_dir(args.out))}")
    return path


def check_control(args):
    _, out, _ = run(["dpkg-deb", "--field", the_deb(args)])
    fields = dict(re.findall(r"^(\S+): (.*)$", out, re.M))
    for name, value in (("Package", "swingarm"), ("Version", args.version),
                        ("Architecture", "amd64"), ("Section", "sound")):
        expect(fields.get(name) == value, f"{name}: {fields.get(name)!r}, not {value!r}")
    for name, value in (("Maintainer", args.maintainer), ("Homepage", args.homepage)):
        expect(fields.get(name) == value, f"{name}: {fields.get(name)!r}, not {value!r}")
    depends = {d.split()[0] for d in fields.get("Depends", "").split(", ") if d}
    for library in ("libc6", "libqt6widgets6", "libqt6network6", "libpulse0", "libxcb1"):
        expect(library in depends, f"Depends lacks {library}: {fields.get('Depends')}")


def check_payload(args):
    _, out, _ = run(["dpkg-deb", "--contents", the_deb(args)])
    payload = {line.split()[-1].lstrip(".") for line in out.splitlines()
               if not line.startswith("d")}
    installed = installed_files(destdir(args.out))
    expect(payload == installed, f"the .deb and the install differ: only in the .deb "
           f"{sorted(payload - installed)}, only installed {sorted(installed - payload)}")


def check_lintian(args):
    _, out, err = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                       "--no-tag-display-limit", the_deb(args)], check=False)
    print(out, end="")
    tags = [line for line in out.splitlines() if re.match(r"^[EWIPX]: ", line)]
    errors = [line for line in tags if line.startswith("E: ")]
    expect(not errors, "lintian reports errors:\n" + "\n".join(errors))
    expect(not re.search(r"\b(error|fail)", err.replace(
        "running with root privileges is not recommended!", ""), re.I),
        f"lintian did not run cleanly: {err}")


def command_deb(args):
    return [lambda: check_control(args), lambda: check_payload(args),
            lambda: check_lintian(args)]


# --- the zip -------------------------------------------------------------------------------

def zip_top(args):
    return f"swingarm-{args.version}-win64"


def the_zip(args):
    path = os.path.join(windows_dir(args.out), f"{zip_top(args)}.zip")
    expect(os.path.isfile(path), f"{path} not written")
    return path


def check_zip(args):
    top = zip_top(args)
    with zipfile.ZipFile(the_zip(args)) as z:
        names = sorted(i.filename for i in z.infolist() if not i.is_dir())
        expect(names == [f"{top}/LICENSE.txt", f"{top}/README.txt", f"{top}/swingarm.exe"], names)
        exe = z.read(f"{top}/swingarm.exe")
        licence = z.read(f"{top}/LICENSE.txt").decode("utf-8")
        readme = z.read(f"{top}/README.txt").decode("utf-8")
    expect(exe == read(args.exe, "rb"), f"the zip's swingarm.exe is not {args.exe}")
    expect(licence == read(os.path.join(args.source, "LICENSE")).replace("\n", "\r\n"),
           "LICENSE.txt is not LICENSE with Windows line ends")
    expect("\n" not in readme.replace("\r\n", ""), "README.txt has bare line ends")
    expect(f"version {args.version}" in readme, "README.txt version")
    check_addresses("README.txt", readme, args)
    expect("LICENSE.txt" in readme, "README.txt does not point to the licence")
    for words in ("HKEY_CURRENT_USER\\Software\\Quillon\\Swingarm3", "reg delete", "Alt+Space"):
        expect(words in readme, f"README.txt does not say {words!r}")
    expect("Program Files" not in readme, "README.txt suggests Program Files (administrators only)")


# The executable's own structure, read from its bytes: the sections and the resources of a
# PE file (Microsoft's "PE Format", sections "Section Table" and "The .rsrc Section").
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
LANGUAGE_EN_GB = 0x0809
CODE_PAGE_UTF16 = 1200


def pe_sections(exe):
    """{name: (virtual address, file offset, size in the file)}. Names longer than eight
    characters, such as the .debug_* sections mingw-w64 writes, are "/N": an offset into the
    string table after the symbols."""
    expect(exe[:2] == b"MZ", "swingarm.exe is not an executable")
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    expect(exe[pe:pe + 4] == b"PE\0\0", "swingarm.exe is not a PE file")
    count, = struct.unpack_from("<H", exe, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", exe, pe + 12)
    optional_size, = struct.unpack_from("<H", exe, pe + 20)
    strings = symbols + 18 * symbol_count
    sections = {}
    for i in range(count):
        header = pe + 24 + optional_size + 40 * i
        name = exe[header:header + 8].rstrip(b"\0").decode("latin-1")
        if name.startswith("/"):
            expect(symbols, f"section {name} has a long name but there is no string table")
            at = strings + int(name[1:])
            name = exe[at:exe.index(b"\0", at)].decode("latin-1")
        _, address, size, offset = struct.unpack_from("<IIII", exe, header + 8)
        sections[name] = (address, offset, size)
    return sections


def pe_resources(exe, sections):
    """{(type, id, language): data} of the resource tree (three levels of directories)."""
    expect(".rsrc" in sections, "swingarm.exe has no resources")
    address, base, _ = sections[".rsrc"]

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", exe, base + directory + 12)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", exe, base + directory + 16 + 8 * i)
            yield key, target & 0x7FFFFFFF

    resources = {}
    for kind, names in entries(0):
        for ident, languages in entries(names):
            for language, leaf in entries(languages):
                data, size = struct.unpack_from("<II", exe, base + leaf)
                start = base + data - address
                resources[(kind, ident, language)] = exe[start:start + size]
    return resources


def check_large_icon(resources):
    """The program's icon group holds a 256 px image (0 in the group's width byte), and that
    image is a PNG of 256x256."""
    groups = [data for (kind, _, _), data in resources.items() if kind == RT_GROUP_ICON]
    expect(len(groups) == 1, f"{len(groups)} icon groups")
    count, = struct.unpack_from("<H", groups[0], 4)
    images = {struct.unpack_from("<H", groups[0], 6 + 14 * i + 12)[0]: groups[0][6 + 14 * i]
              for i in range(count)}
    large = [ident for ident, width in images.items() if width == 0]
    expect(large, f"the icon has no 256 px image: widths {sorted(images.values())}")
    png = next(data for (kind, ident, _), data in resources.items()
               if kind == RT_ICON and ident == large[0])
    expect(png.startswith(PNG_SIGNATURE) and struct.unpack(">II", png[16:24]) == (256, 256),
           "the 256 px icon image is not a 256x256 PNG")


def check_version_record(resources, args):
    """One version record, its string table and Translation both English (United Kingdom) in
    UTF-16, with the project's version."""
    records = [data for (kind, _, _), data in resources.items() if kind == RT_VERSION]
    expect(len(records) == 1, f"{len(records)} version records")
    record = records[0]
    block = f"{LANGUAGE_EN_GB:04x}{CODE_PAGE_UTF16:04x}"
    expect(block.encode("utf-16-le") in record, f"the version's string table is not {block}")
    translation = record.find("Translation".encode("utf-16-le"))
    expect(translation >= 0 and record.find(struct.pack("<HH", LANGUAGE_EN_GB, CODE_PAGE_UTF16),
                                            translation) > 0,
           "the version's Translation is not 0x0809, 1200")
    expect(f"{args.version}.0".encode("utf-16-le") in record,
           f"the version record does not say {args.version}.0")


def check_exe(args):
    with zipfile.ZipFile(the_zip(args)) as z:
        exe = z.read(f"{zip_top(args)}/swingarm.exe")
    sections = pe_sections(exe)
    debug = sorted(name for name in sections if name.startswith(".debug"))
    expect(not debug, f"the zip's swingarm.exe is not stripped: {debug}")
    resources = pe_resources(exe, sections)
    languages = {language for (_, _, language) in resources}
    expect(languages == {LANGUAGE_EN_GB},
           f"resources in languages {sorted(hex(x) for x in languages)}, not 0x0809 alone")
    check_large_icon(resources)
    check_version_record(resources, args)
    expect(about_text(args.version, args.homepage).search(exe),
           f"the About box of swingarm.exe does not read \"Swingarm {args.version} (c) ...\" "
           f"and {args.homepage}")


def command_zip(args):
    expect(args.exe, "--exe is required")
    return [lambda: check_zip(args), lambda: check_exe(args)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["build", "installed", "deb", "zip"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--homepage", required=True, help="the project's address")
    parser.add_argument("--maintainer", required=True, help='"NAME <ADDRESS>"')
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--linux-build")
    parser.add_argument("--windows-build")
    parser.add_argument("--exe", help="the swingarm.exe the Windows scenarios run")
    args = parser.parse_args()
    try:
        if args.command == "build":
            command_build(args)
            return 0
        checks = {"installed": command_installed, "deb": command_deb, "zip": command_zip}
        failures = []
        for check in checks[args.command](args):
            try:
                check()
            except CheckFailed as e:
                failures.append(str(e))
    except CheckFailed as e:
        failures = [str(e)]
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"{args.command}: {'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
