#!/usr/bin/env python3
"""Writes what winget and Scoop install Quelbrin from, for the downloads in a
folder:

    make_manifests.py DIST VERSION URL

DIST holds the downloads of VERSION; URL is where they are published, each
as URL/VERSION/NAME, with the newest release's SHA256SUMS at
URL/latest/SHA256SUMS. Writes, in DIST/manifests:

  winget/Quelbrin.Quelbrin.yaml               the version
  winget/Quelbrin.Quelbrin.locale.zh-CN.yaml  the default locale
  winget/Quelbrin.Quelbrin.installer.yaml     the installer and the zips
  scoop/quelbrin.json                         the zips

each hash taken from the file itself. The same downloads give the same bytes.
"""

import hashlib
import json
import os
import sys

IDENTIFIER = "Quelbrin.Quelbrin"
MANIFEST_VERSION = "1.10.0"
HOME_PAGE = "https://quelbrin.example.org/"
LICENSE = "GPL-3.0-or-later"
SUMMARY_ZH = "通过 hosts 文件屏蔽指定的网站"
SUMMARY_EN = "Keep chosen web sites from being reached, through the hosts file"
# The installer's exit code while the program runs (quelbrin.nsi).
IN_USE = 32


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def yaml_scalar(value):
    """A YAML scalar: numbers as they are, strings double-quoted (a JSON
    string is a YAML double-quoted one)."""
    if isinstance(value, int):
        return str(value)
    return json.dumps(value, ensure_ascii=False)


def yaml_lines(value, indent=""):
    """Block-style YAML of dicts, lists and scalars, keys in the given order."""
    lines = []
    if isinstance(value, dict):
        for key, item in value.items():
            if isinstance(item, (dict, list)):
                lines.append(f"{indent}{key}:")
                lines += yaml_lines(item, indent + "  ")
            else:
                lines.append(f"{indent}{key}: {yaml_scalar(item)}")
    else:
        for item in value:
            inner = yaml_lines(item, indent + "  ") if isinstance(item, (dict, list)) else [indent + "  " + yaml_scalar(item)]
            lines.append(indent + "- " + inner[0][len(indent) + 2 :])
            lines += inner[1:]
    return lines


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def write_yaml(path, kind, document):
    schema = f"https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json"
    write(path, f"# yaml-language-server: $schema={schema}\n" + "\n".join(yaml_lines(document)) + "\n")


def main(dist, version, url):
    url = url.rstrip("/")
    setup = f"Quelbrin-{version}-setup.exe"
    zips = {arch: f"Quelbrin-{version}-windows-{arch}.zip" for arch in ("x64", "x86")}
    address = lambda name: f"{url}/{version}/{name}"
    out = os.path.join(dist, "manifests")
    head = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}

    write_yaml(os.path.join(out, "winget", f"{IDENTIFIER}.yaml"), "version",
               {**head, "DefaultLocale": "zh-CN", "ManifestType": "version", "ManifestVersion": MANIFEST_VERSION})
    write_yaml(os.path.join(out, "winget", f"{IDENTIFIER}.locale.zh-CN.yaml"), "defaultLocale", {
        **head,
        "PackageLocale": "zh-CN",
        "Publisher": "Quelbrin",
        "PublisherUrl": HOME_PAGE,
        "PackageName": "Quelbrin",
        "PackageUrl": HOME_PAGE,
        "License": LICENSE,
        "ShortDescription": SUMMARY_ZH,
        "Moniker": "quelbrin",
        "Tags": ["hosts", "屏蔽", "网站"],
        "ManifestType": "defaultLocale",
        "ManifestVersion": MANIFEST_VERSION,
    })
    portable = lambda arch: {
        "Architecture": arch,
        "InstallerType": "zip",
        "NestedInstallerType": "portable",
        "NestedInstallerFiles": [{"RelativeFilePath": "Quelbrin\\Quelbrin.exe", "PortableCommandAlias": "quelbrin"}],
        "InstallerUrl": address(zips[arch]),
        "InstallerSha256": sha256(os.path.join(dist, zips[arch])).upper(),
    }
    write_yaml(os.path.join(out, "winget", f"{IDENTIFIER}.installer.yaml"), "installer", {
        **head,
        "InstallerLocale": "zh-CN",
        # Windows 7 SP1.
        "MinimumOSVersion": "6.1.7601.0",
        "Installers": [
            {
                "Architecture": "x64",
                "InstallerType": "nullsoft",
                "Scope": "machine",
                "InstallerUrl": address(setup),
                "InstallerSha256": sha256(os.path.join(dist, setup)).upper(),
                "InstallerSwitches": {"Silent": "/S", "SilentWithProgress": "/S"},
                "ElevationRequirement": "elevatesSelf",
                "ExpectedReturnCodes": [{"InstallerReturnCode": IN_USE, "ReturnResponse": "packageInUse"}],
                "UpgradeBehavior": "install",
                "ProductCode": "Quelbrin",
            },
            portable("x64"),
            portable("x86"),
        ],
        "ManifestType": "installer",
        "ManifestVersion": MANIFEST_VERSION,
    })

    latest = lambda arch: f"{url}/$version/Quelbrin-$version-windows-{arch}.zip"
    scoop = {
        "version": version,
        "description": f"{SUMMARY_EN} ({SUMMARY_ZH})",
        "homepage": HOME_PAGE,
        "license": LICENSE,
        "architecture": {
            "64bit": {"url": address(zips["x64"]), "hash": sha256(os.path.join(dist, zips["x64"]))},
            "32bit": {"url": address(zips["x86"]), "hash": sha256(os.path.join(dist, zips["x86"]))},
        },
        "extract_dir": "Quelbrin",
        "shortcuts": [["Quelbrin.exe", "Quelbrin"]],
        "checkver": {"url": f"{url}/latest/SHA256SUMS", "regex": r"Quelbrin-([\d.]+)-windows-x64\.zip\s"},
        "autoupdate": {
            "architecture": {"64bit": {"url": latest("x64")}, "32bit": {"url": latest("x86")}},
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    write(os.path.join(out, "scoop", "quelbrin.json"), json.dumps(scoop, ensure_ascii=False, indent=4) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: make_manifests.py DIST VERSION URL")
    main(*sys.argv[1:])
