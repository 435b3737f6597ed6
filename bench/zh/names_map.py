#!/usr/bin/env python3
"""Makes a map database with the game's Chinese system names for the Chinese-name measurements.

A copy of a shipped map gets `name_zh` from a names table (system id, English name, Chinese name;
only names holding a Han character count, code names have none) and `name_zh_word`: 1 where the
whole Chinese name is an entry of a word list (jieba's dict.txt: word, frequency, tag per line).

  bench/zh/names_map.py --map datas/map_tq.sqlite --names names.tsv \
      --words /usr/lib/python3/dist-packages/jieba/dict.txt --out /tmp/zh-datas/map_tq.sqlite
"""
import argparse
import re
import shutil
import sqlite3
import sys

HAN = re.compile('[\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\U00020000-\U0002ffff]')


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--map', required=True, help='the map database to copy')
    ap.add_argument('--names', required=True, help='system_id, name_en, name_zh, tab-separated, one header line')
    ap.add_argument('--words', required=True, help="the word list (jieba's dict.txt)")
    ap.add_argument('--out', required=True, help='where the copy goes (replaced)')
    args = ap.parse_args()

    with open(args.words, encoding='utf-8') as f:
        words = {line.split(' ', 1)[0].strip() for line in f if line.strip()}
    names = {}
    with open(args.names, encoding='utf-8') as f:
        next(f)
        for line in f:
            sid, _en, zh = line.rstrip('\n').split('\t')
            if HAN.search(zh):
                names[int(sid)] = zh

    shutil.copyfile(args.map, args.out)
    db = sqlite3.connect(args.out)
    columns = [row[1] for row in db.execute('pragma table_info(systems)')]
    if 'name_zh_word' not in columns:
        db.execute('alter table systems add column name_zh_word integer not null default 0')
    db.execute('update systems set name_zh = null, name_zh_word = 0')
    db.executemany('update systems set name_zh = ?, name_zh_word = ? where id = ?',
                   [(zh, 1 if zh in words else 0, sid) for sid, zh in sorted(names.items())])
    db.commit()
    named, flagged = db.execute('select count(name_zh), sum(name_zh_word) from systems').fetchone()
    db.close()
    print(f'{args.out}: {named} Chinese names, {flagged} of them ordinary words', file=sys.stderr)


if __name__ == '__main__':
    main()
