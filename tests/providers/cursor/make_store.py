#!/usr/bin/env python3
"""Builds or extends a Cursor chat store for the tests.

Usage: make_store.py STORE_PATH, with a JSON description on standard input:
  {"meta": {...}}          the metadata row '0', written as hex of the JSON text
  {"meta_value": "..."}    the metadata row's value exactly as given
  {"blobs": [{"id": "b1", "hex": "0a00"}, {"id": "b2", "json": {...}},
             {"id": "b3", "text": "..."}, {"id": "b4", "null": true}]}
A store that exists already keeps its rows; the new blobs are added in one transaction.
"""
import json
import sqlite3
import sys


def blob_value(blob):
    if "hex" in blob:
        return bytes.fromhex(blob["hex"])
    if "json" in blob:
        return json.dumps(blob["json"]).encode("utf-8")
    if "text" in blob:
        return blob["text"]
    return None


def main():
    spec = json.load(sys.stdin)
    db = sqlite3.connect(sys.argv[1])
    db.execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)")
    db.execute("CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, data BLOB)")
    if "meta" in spec:
        spec["meta_value"] = json.dumps(spec["meta"]).encode("utf-8").hex()
    if "meta_value" in spec:
        db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('0', ?)", (spec["meta_value"],))
    for blob in spec.get("blobs", []):
        db.execute("INSERT INTO blobs (id, data) VALUES (?, ?)", (blob["id"], blob_value(blob)))
    db.commit()
    db.close()


if __name__ == "__main__":
    main()
