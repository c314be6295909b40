#!/usr/bin/env python3
"""Reads the built spreadsheet templates back through the office and checks what the outputs
rely on: the sheets, the cells they write, the row every list row copies and the looks the
statistics report copies.

    check_workbooks.py <data folder> <soffice> <seeded profile folder>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


class Book:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.styles = {}
        for holder in ("office:styles", "office:automatic-styles"):
            for s in root.iter(q(holder)):
                for st in s.findall(q("style:style")):
                    self.styles[(st.get(q("style:family")), st.get(q("style:name")))] = st
        self.number_styles = {}
        for kind in ("number:date-style", "number:number-style", "number:text-style", "number:time-style"):
            for st in root.iter(q(kind)):
                self.number_styles[st.get(q("style:name"))] = st
        self.sheets = []
        for t in root.iter(q("table:table")):
            self.sheets.append((t.get(q("table:name")), self.read_cells(t)))

    @staticmethod
    def read_cells(table):
        cells = {}
        row = 0
        for r in table.findall(q("table:table-row")) + [x for g in table.findall(q("table:table-row-group"))
                                                         for x in g.findall(q("table:table-row"))]:
            repeat = int(r.get(q("table:number-rows-repeated"), "1"))
            for _ in range(min(repeat, 100)):
                row += 1
                column = 0
                for c in r:
                    if c.tag not in (q("table:table-cell"), q("table:covered-table-cell")):
                        continue
                    n = int(c.get(q("table:number-columns-repeated"), "1"))
                    for _ in range(min(n, 64)):
                        column += 1
                        text = "\n".join("".join(p.itertext()) for p in c.findall(q("text:p")))
                        cells[(row, column)] = dict(text=text, type=c.get(q("office:value-type")),
                                                    value=c.get(q("office:value")),
                                                    style=c.get(q("table:style-name")))
            if repeat > 100:
                row += repeat - 100
        return cells

    def prop(self, style_name, element, attribute):
        """A property of a cell style, following its parents."""
        name = style_name
        while name:
            st = self.styles.get(("table-cell", name))
            if st is None:
                return None
            for e in st.findall(q(element)):
                v = e.get(q(attribute))
                if v is not None:
                    return v
            name = st.get(q("style:parent-style-name"))
        return None

    def data_style(self, style_name):
        name = style_name
        while name:
            st = self.styles.get(("table-cell", name))
            if st is None:
                return None
            d = st.get(q("style:data-style-name"))
            if d:
                return self.number_styles.get(d)
            name = st.get(q("style:parent-style-name"))
        return None

    def bordered(self, style_name):
        if not style_name:
            return False
        whole = self.prop(style_name, "style:table-cell-properties", "fo:border")
        sides = [self.prop(style_name, "style:table-cell-properties", "fo:border-" + s)
                 for s in ("top", "bottom", "left", "right")]
        if whole and whole != "none":
            return True
        return all(s and s != "none" for s in sides)

    def date_parts(self, style_name):
        """The parts of a date format, in order: day, month, year, hours, minutes."""
        st = self.data_style(style_name)
        if st is None or st.tag != q("number:date-style"):
            return []
        return [e.tag.split("}")[1] for e in st if e.tag != q("number:text")]


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def col(letter):
    return ord(letter) - ord("A") + 1


def cell(cells, address):
    m = re.fullmatch(r"([A-Z])(\d+)", address)
    return cells.get((int(m.group(2)), col(m.group(1))), dict(text="", type=None, value=None, style=None))


def check_list(book):
    check(len(book.sheets) >= 1, "the list workbook has a sheet")
    name, cells = book.sheets[0]
    check(cell(cells, "A1")["text"] != "", "A1 holds a heading")
    check(book.prop(cell(cells, "A1")["style"], "style:text-properties", "fo:font-weight") == "bold", "A1 is bold")
    check(cell(cells, "D3")["text"] == "АРМ №", "D3 names the workstation")
    check(book.data_style(cell(cells, "E3")["style"]) is not None
          and book.data_style(cell(cells, "E3")["style"]).tag == q("number:number-style"), "E3 shows a number")
    check(book.date_parts(cell(cells, "I4")["style"]) == ["day", "month", "year"], "I4 shows a date DD.MM.YYYY")
    # The list's column headings in row 6, above the row every list row copies.
    headings = [cell(cells, f"{c}6")["text"] for c in "ABCDEFGHIJ"]
    check(headings[:8] == ["Регистрационный номер", "Номер бланка", "Дата заявления", "Заявитель", "Товар",
                           "Служебные отметки", "Эксперт", "Статус"], f"row 6 headings: {headings}")
    for c in "ABCDEFGHIJ":
        style = cell(cells, f"{c}7")["style"]
        check(book.bordered(style), f"{c}7 has borders")
        check(book.prop(style, "style:table-cell-properties", "fo:wrap-option") == "wrap", f"{c}7 wraps")
        check(cell(cells, f"{c}7")["text"] == "", f"{c}7 is empty")
        check(not book.bordered(cell(cells, f"{c}8")["style"]), f"{c}8 is a plain row")
    check(book.data_style(cell(cells, "B7")["style"]) is not None
          and book.data_style(cell(cells, "B7")["style"]).tag == q("number:text-style"), "B7 keeps text")


def check_statistics(book):
    check(len(book.sheets) == 2, f"the statistics workbook has two sheets: {[n for n, _ in book.sheets]}")
    if len(book.sheets) != 2:
        return
    _, report = book.sheets[0]
    _, looks = book.sheets[1]
    check(cell(report, "A1")["text"] == "Количество заключений, выданных за период", "A1 holds the title")
    check(cell(report, "B2")["text"] == "Дата составления отчёта:", "B2 labels the report's date")
    check(book.date_parts(cell(report, "C2")["style"]) == ["day", "month", "year", "hours", "minutes"],
          "C2 shows a date and time")
    for a in ("B4", "D4"):
        check(book.date_parts(cell(report, a)["style"]) == ["day", "month", "year"], f"{a} shows a date")
    for a in ("A4", "C4", "A7", "B7", "C7", "D7"):
        check(cell(report, a)["text"] == "", f"{a} is left to the output")
    check(cell(report, "D3")["text"].strip() == "", f"D3 shows nothing: {cell(report, 'D3')['text']!r}")
    # The looks: a result column (status over count) and a signature row.
    for a in ("A1", "A2"):
        check(book.bordered(cell(looks, a)["style"]), f"sheet 2 {a} has borders")
    check(book.prop(cell(looks, "A1")["style"], "style:table-cell-properties", "fo:wrap-option") == "wrap",
          "sheet 2 A1 wraps the status text")
    check(not book.bordered(cell(looks, "A3")["style"]), "sheet 2 A3 is a plain signature row")
    check(cell(looks, "A3")["style"] is not None, "sheet 2 A3 has a style of its own")


def main():
    data, soffice, seed = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.join(work, "profile")
        shutil.copytree(seed, profile)
        names = {"список заключений": check_list, "количество заключений формы QV": check_statistics}
        sources = [os.path.join(data, n + ".xls") for n in names]
        for s in sources:
            if not os.path.isfile(s):
                sys.exit(f"missing: {s}")
        subprocess.run([soffice, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                        "--convert-to", "fods", "--outdir", work] + sources,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        for n, checker in names.items():
            checker(Book(os.path.join(work, n + ".fods")))
    for f in failures:
        print("FAILED:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
