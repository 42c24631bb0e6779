#!/usr/bin/env python3
"""Independent checker of result archives ("TAVRIN_RESULT_*.zip").

Written apart from the program on purpose: it shares no code with the writer (Python's own
zipfile, json, base64, hmac and hashlib), so a fault in the writer's JSON, ZIP or signing code
cannot hide itself by being repeated here. It checks what the school's server relies on.

    verify_result_archive.py --key KEY ARCHIVE...       exit 0 when every archive is sound
    verify_result_archive.py --key KEY --tamper ARCHIVE  exit 0 when every tampered copy of a
                                                         sound archive is refused
"""
import argparse
import base64
import binascii
import hashlib
import hmac
import io
import json
import os
import re
import sys
import zipfile
import zlib

ENTRIES = ["manifest.json", "data.json", "checksum.sha256"]
DOS_EPOCH = (1980, 1, 1, 0, 0, 0)
HEX64 = re.compile(r"^[0-9a-f]{64}$")
B64 = re.compile(r"^[A-Za-z0-9+/]*={0,2}$")

MANIFEST_TYPES = {
    "attempts_count": "int", "created_at": "str", "deployment_uuid": "str?",
    "deployment_version": "int?", "exported_at": "str", "format": "str", "format_version": "int",
    "result_package_uuid": "str", "school_id": "int", "school_name": "str",
    "school_username": "str", "terminal_label": "str", "terminal_location": "str?",
    "terminal_uuid": "str", "unique_exams_count": "int", "unique_students_count": "int",
}
RECORD_TYPES = {
    "answers": "any", "assessment_id": "int", "attempt_number": "int", "attempt_uuid": "str",
    "behavior": "obj", "completed_at": "str?", "component_type": "str", "deployment_uuid": "str?",
    "deployment_version": "int?", "exam_id": "int", "origin_source": "str", "responses": "any",
    "roll_number": "str?", "started_at": "str", "student_id": "int", "student_name": "str?",
    "terminal_uuid": "str", "type": "str",
}
BEHAVIOR_TYPES = {
    "admin_notes": "str?", "attempted_close": "bool", "attempted_navigation": "bool",
    "cheat_status": "str?", "inactive_time": "int", "tab_switch_count": "int",
}


class Refused(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Refused(what)


def type_ok(value, kind):
    optional = kind.endswith("?")
    kind = kind.rstrip("?")
    if value is None:
        return optional or kind == "any"
    return {
        "any": True,
        "int": type(value) is int,
        "str": type(value) is str,
        "bool": type(value) is bool,
        "obj": type(value) is dict,
    }[kind]


def check_keys(obj, types, where):
    need(type(obj) is dict, f"{where} is not an object")
    need(sorted(obj) == sorted(types), f"{where} keys {sorted(obj)}")
    for key, kind in types.items():
        need(type_ok(obj[key], kind), f"{where}.{key} has the wrong type")


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise Refused("repeated key in a JSON object")
    return dict(pairs)


def canonical(text, where):
    """The text must be exactly the two-blank pretty form with sorted keys."""
    need(not text.startswith("\ufeff"), f"{where} starts with a byte-order mark")
    try:
        value = json.loads(text, object_pairs_hook=no_duplicates)
    except ValueError as e:
        raise Refused(f"{where} is not JSON: {e}")
    again = json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False, separators=(",", ": "))
    need(again == text, f"{where} is not in the canonical pretty form")
    return value


def utf8(data, where):
    need(not data.startswith(b"\xef\xbb\xbf"), f"{where} starts with a byte-order mark")
    try:
        return data.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        raise Refused(f"{where} is not UTF-8: {e}")


def strict_b64decode(text):
    need(len(text) % 4 == 0 and B64.match(text) is not None, "payload_base64 is not strict Base64")
    try:
        raw = base64.b64decode(text, validate=True)
    except binascii.Error as e:
        raise Refused(f"payload_base64 does not decode: {e}")
    need(base64.b64encode(raw).decode("ascii") == text, "payload_base64 is not canonical Base64")
    return raw


def check_container(raw):
    need(raw[:4] == b"PK\x03\x04", "not a ZIP archive")
    try:
        zf = zipfile.ZipFile(io.BytesIO(raw))
    except zipfile.BadZipFile as e:
        raise Refused(f"not a ZIP archive: {e}")
    infos = zf.infolist()
    need([i.filename for i in infos] == ENTRIES, f"entries {[i.filename for i in infos]}")
    need(zf.comment == b"", "archive has a comment")
    need(b"PK\x06\x06" not in raw[-200:] and b"PK\x06\x07" not in raw[-200:], "archive uses ZIP64")
    contents = {}
    for info in infos:
        need(info.date_time == DOS_EPOCH, f"{info.filename} dated {info.date_time}")
        need(info.compress_type == zipfile.ZIP_DEFLATED, f"{info.filename} is not deflated")
        need(not info.flag_bits & 0x1, f"{info.filename} is encrypted")
        need(not info.is_dir(), f"{info.filename} is a folder")
        extra = info.extra
        while len(extra) >= 4:
            header, size = int.from_bytes(extra[:2], "little"), int.from_bytes(extra[2:4], "little")
            need(header != 0x0001, f"{info.filename} has a ZIP64 field")
            extra = extra[4 + size:]
        try:
            contents[info.filename] = zf.read(info)
        except (zipfile.BadZipFile, ValueError, EOFError, zlib.error) as e:  # CRC or structure
            raise Refused(f"{info.filename} cannot be read: {e}")
    return contents


def verify(raw, key, filename=None):
    contents = check_container(raw)
    manifest_text = utf8(contents["manifest.json"], "manifest.json")
    data_text = utf8(contents["data.json"], "data.json")
    checksum = utf8(contents["checksum.sha256"], "checksum.sha256")
    need(HEX64.match(checksum) is not None, "checksum.sha256 is not 64 lower-case hex digits alone")

    manifest = canonical(manifest_text, "manifest.json")
    envelope = canonical(data_text, "data.json")
    need(type(envelope) is dict and list(envelope) == ["manifest", "payload_base64", "signature"],
         "envelope members")
    need(type(envelope["payload_base64"]) is str and type(envelope["signature"]) is str, "envelope types")
    signature = envelope["signature"]
    need(HEX64.match(signature) is not None, "signature is not 64 lower-case hex digits")
    expected = hmac.new(key.encode("utf-8"), envelope["payload_base64"].encode("ascii"), hashlib.sha256).hexdigest()
    need(hmac.compare_digest(expected, signature), "signature does not match")

    payload_bytes = strict_b64decode(envelope["payload_base64"])
    need(hashlib.sha256(payload_bytes).hexdigest() == checksum, "checksum does not match the payload")
    payload = canonical(utf8(payload_bytes, "payload"), "payload")

    check_keys(manifest, MANIFEST_TYPES, "manifest")
    need(manifest == envelope["manifest"] == payload.get("manifest"), "the three manifests differ")
    need(manifest["format"] == "tavrin-cbt-result" and manifest["format_version"] == 2, "format")
    need(manifest["created_at"] == manifest["exported_at"], "created_at differs from exported_at")
    need(re.match(r"^res-[0-9a-f]{16}$", manifest["result_package_uuid"]) is not None, "package identifier")

    check_keys(payload, {"attempts": "any", "deployment": "obj", "exported_at": "str",
                         "manifest": "obj", "school": "obj", "terminal": "obj"}, "payload")
    need(payload["exported_at"] == manifest["exported_at"], "payload exported_at")
    need(payload["deployment"] == {"deployment_uuid": manifest["deployment_uuid"],
                                   "deployment_version": manifest["deployment_version"]}, "payload deployment")
    need(payload["school"] == {"id": manifest["school_id"], "name": manifest["school_name"],
                               "username": manifest["school_username"]}, "payload school")
    need(payload["terminal"] == {"terminal_label": manifest["terminal_label"],
                                 "terminal_location": manifest["terminal_location"],
                                 "terminal_uuid": manifest["terminal_uuid"]}, "payload terminal")

    attempts = payload["attempts"]
    need(type(attempts) is list, "attempts is not a list")
    need(manifest["attempts_count"] == len(attempts), "attempts_count")
    need(manifest["unique_students_count"] == len({a.get("student_id") for a in attempts}), "students count")
    need(manifest["unique_exams_count"] == len({a.get("exam_id") for a in attempts}), "exams count")
    origins = set()
    for i, record in enumerate(attempts):
        where = f"attempts[{i}]"
        check_keys(record, RECORD_TYPES, where)
        check_keys(record["behavior"], BEHAVIOR_TYPES, where + ".behavior")
        need(record["answers"] == record["responses"], where + " answers differ from responses")
        need(record["assessment_id"] == record["exam_id"], where + " assessment_id")
        need(record["type"] == record["component_type"], where + " type")
        need(record["attempt_uuid"].startswith("att-"), where + " attempt_uuid")
        need(re.match(r"^[a-z_]+$", record["origin_source"]) is not None, where + " origin_source")
        origins.add(record["origin_source"])
    need(len(origins) <= 1, "records carry different origin tags")

    if filename is not None:
        m = re.match(r"^TAVRIN_RESULT_(.+)_(\d{8})_([0-9a-f]{8})\.zip$", filename)
        need(m is not None, f"file name {filename}")
        need(m.group(3) == manifest["result_package_uuid"][4:12], "file name and package identifier differ")
        need(m.group(2) == manifest["exported_at"][:10].replace("-", ""), "file name date")
    return payload


# ---- tampering --------------------------------------------------------------------------------

def rezip(entries, dated=DOS_EPOCH, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=dated)
            info.compress_type = method
            zf.writestr(info, data)
    return out.getvalue()


def tampered_copies(raw):
    zf = zipfile.ZipFile(io.BytesIO(raw))
    entries = [(n, zf.read(n)) for n in ENTRIES]
    named = dict(entries)
    envelope = json.loads(named["data.json"])
    payload = bytearray(base64.b64decode(envelope["payload_base64"]))

    def with_entry(name, data):
        return [(n, data if n == name else d) for n, d in entries]

    def envelope_text(env):
        return json.dumps(env, indent=2, ensure_ascii=False, separators=(",", ": ")).encode("utf-8")

    flipped = bytearray(payload)
    spot = flipped.index(b'"started_at"') if b'"started_at"' in flipped else len(flipped) // 2
    flipped[spot + 1] ^= 0x01
    env_byte = dict(envelope, payload_base64=base64.b64encode(bytes(flipped)).decode("ascii"))

    edited_manifest = json.loads(named["manifest.json"])
    edited_manifest["attempts_count"] += 1
    manifest_text = json.dumps(edited_manifest, indent=2, sort_keys=True, ensure_ascii=False,
                               separators=(",", ": ")).encode("utf-8")

    checksum = named["checksum.sha256"].decode("ascii")
    other_checksum = ("0" if checksum[0] != "0" else "1") + checksum[1:]

    b64 = envelope["payload_base64"]
    wrapped = dict(envelope, payload_base64=b64[:60] + "\n" + b64[60:])

    # Re-signed with another key: everything else is consistent.
    wrong_key = dict(envelope, signature=hmac.new(b"not-the-terminal-key", b64.encode(), hashlib.sha256).hexdigest())

    raw_tail_byte = bytearray(raw)
    local = raw_tail_byte.index(b"data.json") + len("data.json") + 40
    raw_tail_byte[local] ^= 0xFF

    return [
        ("a payload byte changed (signature and checksum kept)", rezip(with_entry("data.json", envelope_text(env_byte)))),
        ("manifest.json edited", rezip(with_entry("manifest.json", manifest_text))),
        ("checksum edited", rezip(with_entry("checksum.sha256", other_checksum.encode("ascii")))),
        ("an extra entry", rezip(entries + [("notes.txt", b"extra")])),
        ("entries reordered", rezip([entries[1], entries[0], entries[2]])),
        ("an entry missing", rezip(entries[:2])),
        ("signed with another key", rezip(with_entry("data.json", envelope_text(wrong_key)))),
        ("Base64 with a line break", rezip(with_entry("data.json", envelope_text(wrapped)))),
        ("manifest with a byte-order mark", rezip(with_entry("manifest.json", b"\xef\xbb\xbf" + named["manifest.json"]))),
        ("entries dated now", rezip(entries, dated=(2025, 3, 1, 12, 0, 0))),
        ("entries stored, not deflated", rezip(entries, method=zipfile.ZIP_STORED)),
        ("a compressed byte of data.json damaged", bytes(raw_tail_byte)),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", default=os.environ.get("TAVRIN_SIGNING_KEY"))
    parser.add_argument("--tamper", action="store_true")
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()
    if not args.key:
        print("no signing key (--key or TAVRIN_SIGNING_KEY)", file=sys.stderr)
        return 2
    failed = False
    for path in args.archives:
        with open(path, "rb") as f:
            raw = f.read()
        try:
            verify(raw, args.key, os.path.basename(path))
        except Refused as e:
            print(f"REFUSED {path}: {e}")
            failed = True
            continue
        if not args.tamper:
            print(f"OK {path}")
            continue
        for label, copy in tampered_copies(raw):
            try:
                verify(copy, args.key)
            except Refused as e:
                print(f"refused as it should be: {label}: {e}")
            else:
                print(f"ACCEPTED A TAMPERED COPY: {label}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
