#!/usr/bin/env python3
"""The package managers' manifests that scripts/package wrote in DIST/manifests:
- the three winget files are valid against winget's published 1.10.0
  schemas, and the Scoop manifest against Scoop's, and a manifest with a
  fault is not (so that the schemas are read and applied);
- they name the same version, zh-CN as winget's default locale, the
  installer as nullsoft for the machine with /S, raising its own rights and
  reporting exit code 32 as the package in use, the zips as portable
  programs with Quelbrin\\Quelbrin.exe inside;
- every address ends with the name of a file in DIST, and every hash is that
  file's SHA-256;
- Scoop's checkver finds the version in SHA256SUMS, and its autoupdate
  addresses, for this version, are the manifest's own.
Exits 77 when DIST holds no manifests or SCHEMAS is not there.

Usage: manifests_test.py DIST SCHEMAS"""

import copy
import hashlib
import json
import os
import re
import sys
import unittest

if len(sys.argv) != 3:
    sys.exit(__doc__)
DIST, SCHEMAS = sys.argv.pop(1), sys.argv.pop(1)
WINGET = os.path.join(DIST, "manifests", "winget")
SCOOP = os.path.join(DIST, "manifests", "scoop", "quelbrin.json")
for path, what in [(WINGET, "no manifests: make them with scripts/package"), (SCHEMAS, "no schemas")]:
    if not os.path.isdir(path):
        print(f"SKIP: {what} in {path}", file=sys.stderr)
        sys.exit(77)

import jsonschema  # noqa: E402  (python3-jsonschema)
import yaml  # noqa: E402  (python3-yaml)


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_yaml(name):
    with open(os.path.join(WINGET, name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def sha256(name):
    with open(os.path.join(DIST, name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


WINGET_FILES = [
    ("Quelbrin.Quelbrin.yaml", "manifest.version.1.10.0.json"),
    ("Quelbrin.Quelbrin.locale.zh-CN.yaml", "manifest.defaultLocale.1.10.0.json"),
    ("Quelbrin.Quelbrin.installer.yaml", "manifest.installer.1.10.0.json"),
]


class Manifests(unittest.TestCase):
    def setUp(self):
        self.winget = {name: load_yaml(name) for name, _ in WINGET_FILES}
        self.installer = self.winget["Quelbrin.Quelbrin.installer.yaml"]
        self.scoop = load_json(SCOOP)
        self.version = self.winget["Quelbrin.Quelbrin.yaml"]["PackageVersion"]

    def validator(self, schema):
        schema = load_json(os.path.join(SCHEMAS, schema))
        return jsonschema.validators.validator_for(schema)(schema)

    def test_valid_against_the_published_schemas(self):
        for name, schema in WINGET_FILES:
            with self.subTest(name=name):
                self.validator(schema).validate(self.winget[name])
        self.validator("scoop-schema.json").validate(self.scoop)

    def test_faults_are_found(self):
        def wrong_type(m):
            m["Installers"][0]["InstallerType"] = "nsis"

        def short_hash(m):
            m["Installers"][1]["InstallerSha256"] = "ABC"

        def scoop_unknown_key(m):
            m["architecture"]["64bit"]["sha"] = m["architecture"]["64bit"].pop("hash")

        for manifest, schema, fault in [
            (self.installer, "manifest.installer.1.10.0.json", wrong_type),
            (self.installer, "manifest.installer.1.10.0.json", short_hash),
            (self.scoop, "scoop-schema.json", scoop_unknown_key),
        ]:
            with self.subTest(fault=fault.__name__):
                broken = copy.deepcopy(manifest)
                fault(broken)
                self.assertFalse(self.validator(schema).is_valid(broken))

    def test_winget_describes_the_downloads(self):
        for document in self.winget.values():
            self.assertEqual((document["PackageIdentifier"], document["PackageVersion"]), ("Quelbrin.Quelbrin", self.version))
        self.assertEqual(self.winget["Quelbrin.Quelbrin.yaml"]["DefaultLocale"], "zh-CN")
        self.assertEqual(self.winget["Quelbrin.Quelbrin.locale.zh-CN.yaml"]["PackageLocale"], "zh-CN")
        setup, x64, x86 = self.installer["Installers"]
        self.assertEqual(
            (setup["Architecture"], setup["InstallerType"], setup["Scope"], setup["InstallerSwitches"]["Silent"],
             setup["ElevationRequirement"], setup["ExpectedReturnCodes"]),
            ("x64", "nullsoft", "machine", "/S", "elevatesSelf", [{"InstallerReturnCode": 32, "ReturnResponse": "packageInUse"}]))
        for zipped, arch in [(x64, "x64"), (x86, "x86")]:
            self.assertEqual((zipped["Architecture"], zipped["InstallerType"], zipped["NestedInstallerType"],
                              zipped["NestedInstallerFiles"][0]["RelativeFilePath"]),
                             (arch, "zip", "portable", "Quelbrin\\Quelbrin.exe"))
        for item in self.installer["Installers"]:
            name = item["InstallerUrl"].rsplit("/", 1)[1]
            with self.subTest(name=name):
                self.assertEqual(item["InstallerSha256"].lower(), sha256(name))

    def test_scoop_describes_the_downloads(self):
        self.assertEqual(self.scoop["version"], self.version)
        self.assertEqual(self.scoop["extract_dir"], "Quelbrin")
        self.assertEqual(self.scoop["shortcuts"][0][0], "Quelbrin.exe")
        for arch, suffix in [("64bit", "x64"), ("32bit", "x86")]:
            with self.subTest(arch=arch):
                entry = self.scoop["architecture"][arch]
                name = entry["url"].rsplit("/", 1)[1]
                self.assertEqual(name, f"Quelbrin-{self.version}-windows-{suffix}.zip")
                self.assertEqual(entry["hash"], sha256(name))
                later = self.scoop["autoupdate"]["architecture"][arch]["url"].replace("$version", self.version)
                self.assertEqual(later, entry["url"])
        with open(os.path.join(DIST, "SHA256SUMS"), encoding="utf-8") as f:
            found = re.findall(self.scoop["checkver"]["regex"], f.read())
        self.assertEqual(found, [self.version])
        self.assertEqual(self.scoop["autoupdate"]["hash"]["url"], "$baseurl/SHA256SUMS")


if __name__ == "__main__":
    unittest.main()
