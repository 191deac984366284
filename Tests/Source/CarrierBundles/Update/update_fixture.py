#!/usr/bin/env python3
"""Fixtures of the bundle update check: signed versions files, bundle archives and the framework
bundle's message table (standard library and the openssl program only).

  update_fixture.py sign KEYDIR KEYFILE IN OUT
      Signs the table "PortavelCarrierBundlesByProductVersion" of the versions file IN (a
      property list) with the key KEYDIR/signer.pem (made when missing): the SHA-1 of the
      table's canonical form (canonical_form.py), signed with
      `openssl pkeyutl -sign -pkeyopt digest:sha1`, goes under "signature". Writes OUT (XML) and
      the key's public half (PKCS#1 DER) as KEYFILE.
  update_fixture.py archive OUT NAME [--strings K=V ...] [--file PATH=TEXT ...]
                    [--link PATH=TARGET ...] [--zeros PATH=SIZE ...] [--many N]
      A PKZip archive holding Payload/NAME.bundle with its information list and, with
      --strings, the "CBMessage" table of its "en" localization. The other options add entries
      as given (names are taken as they are, "../x" and "/x" included).
  update_fixture.py framework ROOT [--strings K=V ...]
      The framework bundle "com.vorlane.halvessa" under the platform root ROOT, with a
      "CBMessage" table holding the strings.
  update_fixture.py demo FOLDER KEYFILE BASEURL
      A folder to serve at BASEURL for a local run: a signed version.xml offering the bundle
      "Demo" (build 2.0, product versions 7.0 and 11.0, every device) for the PLMNs 00101 and
      310410 and the MVNO 310410 with GID1 AB (bundle "DemoMVNO"), and both archives.
"""

import hashlib
import os
import plistlib
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Bundles"))
import canonical_form  # noqa: E402

TABLE = "PortavelCarrierBundlesByProductVersion"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_key(keydir):
    pem = os.path.join(keydir, "signer.pem")
    if not os.path.exists(pem):
        os.makedirs(keydir, exist_ok=True)
        run("openssl", "genrsa", "-out", pem, "1024")
    return pem


def sign_versions(versions, keydir, keyfile):
    pem = make_key(keydir)
    os.makedirs(os.path.dirname(os.path.abspath(keyfile)), exist_ok=True)
    run("openssl", "rsa", "-in", pem, "-RSAPublicKey_out", "-outform", "DER", "-out", keyfile)
    table = dict(versions[TABLE])
    table.pop("signature", None)
    digest = hashlib.sha1(canonical_form.form(table)).digest()
    digest_file = pem + ".digest"
    with open(digest_file, "wb") as f:
        f.write(digest)
    signature = subprocess.run(
        ["openssl", "pkeyutl", "-sign", "-inkey", pem, "-pkeyopt", "digest:sha1", "-in", digest_file],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    table["signature"] = signature
    versions[TABLE] = table
    return versions


def pairs(values):
    out = []
    for v in values or []:
        key, _, value = v.partition("=")
        out.append((key, value))
    return out


def strings_text(strings):
    return "".join('"%s" = "%s";\n' % (k, v) for k, v in strings)


def info_list(identifier):
    return plistlib.dumps({"TsBundleIdentifier": identifier, "TsBundleVersion": "1.0"})


def write_archive(out, name, strings=(), files=(), links=(), zeros=(), many=0):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        bundle = "Payload/%s.bundle/" % name
        z.writestr(bundle + "Info.plist", info_list("com.vorlane." + name))
        if strings:
            z.writestr(bundle + "en.lproj/CBMessage.strings", strings_text(strings))
        for path, content in files:
            z.writestr(zipfile.ZipInfo(path), content)
        for path, target in links:
            info = zipfile.ZipInfo(path)
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, target, compress_type=zipfile.ZIP_STORED)
        for path, size in zeros:
            z.writestr(zipfile.ZipInfo(path), bytes(int(size)), compress_type=zipfile.ZIP_DEFLATED)
        for i in range(many):
            z.writestr("many/%d" % i, b"")


def write_framework(root, strings):
    folder = os.path.join(root, "System/Library/PrivateFrameworks/Halvessa.framework")
    os.makedirs(os.path.join(folder, "en.lproj"), exist_ok=True)
    with open(os.path.join(folder, "Info.plist"), "wb") as f:
        f.write(info_list("com.vorlane.halvessa"))
    with open(os.path.join(folder, "en.lproj", "CBMessage.strings"), "w") as f:
        f.write(strings_text(strings))


def demo(folder, keyfile, base):
    os.makedirs(folder, exist_ok=True)
    message = [("CBMessageTitle", "Carrier update"), ("CBMessageBody", "New carrier settings are available."),
               ("CBMessageAcceptButton", "Update"), ("CBMessageDeclineButton", "Later")]
    table = {}
    for name in ("Demo", "DemoMVNO"):
        archive = os.path.join(folder, name + ".kzbl")
        write_archive(archive, name, strings=message)
        with open(archive, "rb") as f:
            digest = hashlib.sha1(f.read()).digest()
        entry = {"BundleURL": "%s/%s.kzbl" % (base, name), "Digest": digest, "BuildVersion": "2.0"}
        table[name] = {"7.0": entry, "11.0": entry,
                       "ByProductType": {"Tablor": {"FallbackToByProductVersion": True},
                                         "Handrel": {"FallbackToByProductVersion": True}}}
    versions = {
        "PortavelCarriersByMccMnc": {
            "00101": {"BundleName": "Demo"},
            "310410": {"BundleName": "Demo", "MVNOs": [{"BundleName": "DemoMVNO", "GID1": "AB"}]},
        },
        TABLE: table,
    }
    with open(os.path.join(folder, "version.xml"), "wb") as f:
        plistlib.dump(sign_versions(versions, folder.rstrip("/") + "-key", keyfile), f)


def option(args, name):
    values, rest, i = [], [], 0
    while i < len(args):
        if args[i] == name and i + 1 < len(args):
            values.append(args[i + 1])
            i += 2
        else:
            rest.append(args[i])
            i += 1
    return values, rest


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    command, args = argv[1], argv[2:]
    strings, args = option(args, "--strings")
    files, args = option(args, "--file")
    links, args = option(args, "--link")
    zeros, args = option(args, "--zeros")
    many, args = option(args, "--many")
    if command == "sign" and len(args) == 4:
        keydir, keyfile, source, out = args
        with open(source, "rb") as f:
            versions = plistlib.load(f)
        with open(out, "wb") as f:
            plistlib.dump(sign_versions(versions, keydir, keyfile), f)
        return 0
    if command == "archive" and len(args) == 2:
        write_archive(args[0], args[1], pairs(strings), [(p, v.encode()) for p, v in pairs(files)], pairs(links),
                      pairs(zeros), int(many[0]) if many else 0)
        return 0
    if command == "framework" and len(args) == 1:
        write_framework(args[0], pairs(strings))
        return 0
    if command == "demo" and len(args) == 3:
        demo(*args)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
