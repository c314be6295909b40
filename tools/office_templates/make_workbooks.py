#!/usr/bin/env python3
"""Makes the spreadsheet templates of the Excel outputs.

"список заключений.xls" (the list export) and "количество заключений формы QV.xls" (the
statistics report). The layout below is the source: every sheet is a name, its column widths (cm)
and its cells, each an address, a style and a text (a label, or empty for a cell the output
fills). The script writes a flat ODF spreadsheet per workbook and has the office convert it to
the Excel 97 format:

    make_workbooks.py <output folder> [<office profile folder>]

What the outputs rely on:
- the list: sheet 1; A1 (the heading phrase), E3 (the workstation number), I4 (today, a date);
  row 7, columns A to J, the row every list row copies; the rows below it move down;
- the statistics: sheet 1 the report (C2 the date and time of the report, A4:D4 the period,
  conditions and results from row 7 on); sheet 2 the looks the report copies: A1:A2 a result
  column (status and count), A3 a signature row.
"""

import re
import sys
from xml.sax.saxutils import escape, quoteattr

sys.dont_write_bytecode = True  # nothing written beside the sources
from flat_odf import document_open, make

# Cell styles: font (bold, size in points), alignment, wrapping, border, background, number format.
STYLES = {
    "title": dict(bold=True, size=14),
    "label": dict(),
    "label_right": dict(align="end"),
    "number": dict(align="start", format="integer"),
    "date": dict(align="start", format="date"),
    "datetime": dict(align="start", format="datetime"),
    "head": dict(bold=True, align="center", wrap=True, border=True, fill="#d9d9d9", valign="middle"),
    "row": dict(wrap=True, border=True, valign="top"),
    "row_text": dict(wrap=True, border=True, valign="top", format="text"),
    "result_head": dict(bold=True, align="center", wrap=True, border=True, fill="#d9d9d9", valign="middle"),
    "result_value": dict(bold=True, size=12, align="center", border=True, valign="middle"),
    "sign": dict(size=11),
}

LIST_COLUMNS = ["Регистрационный номер", "Номер бланка", "Дата заявления", "Заявитель", "Товар",
                "Служебные отметки", "Эксперт", "Статус", "Отметка о получении", "Примечание"]

WORKBOOKS = {
    "список заключений": [
        {
            "name": "Список",
            "columns": [3.4, 2.3, 2.4, 5.5, 6.5, 4.0, 3.5, 2.8, 3.0, 3.0],
            # Rows of their own height (cm); the others take the office's default.
            "heights": {6: 1.1},
            "cells": [
                ("A1", "title", "Список заключений"),
                ("D3", "label_right", "АРМ №"),
                ("E3", "number", ""),
                ("H4", "label_right", "Дата составления:"),
                ("I4", "date", ""),
            ] + [(f"{chr(ord('A') + k)}6", "head", text) for k, text in enumerate(LIST_COLUMNS)]
              # The list row: bordered, wrapped, the blank number kept as text.
              + [(f"{chr(ord('A') + k)}7", "row_text" if k == 1 else "row", "") for k in range(10)],
        },
    ],
    "количество заключений формы QV": [
        {
            "name": "Отчёт",
            "columns": [4.5, 4.5, 4.5, 4.5],
            "heights": {},
            "cells": [
                ("A1", "title", "Количество заключений, выданных за период"),
                ("B2", "label_right", "Дата составления отчёта:"),
                ("C2", "datetime", ""),
                ("A4", "label_right", ""),
                ("B4", "date", ""),
                ("C4", "label_right", ""),
                ("D4", "date", ""),
                # The office's Excel 97 filter keeps formats only inside the columns that hold
                # something; a blank in D3 keeps D4's date format.
                ("D3", "label", " "),
            ],
        },
        {
            "name": "Образцы",
            "columns": [4.5],
            "heights": {1: 1.6, 2: 0.8},
            "cells": [
                ("A1", "result_head", "Статус"),
                ("A2", "result_value", "0"),
                ("A3", "sign", "Подпись"),
            ],
        },
    ],
}

NUMBER_STYLES = {
    "integer": '<number:number-style style:name="Ninteger"><number:number number:decimal-places="0" '
               'number:min-integer-digits="1"/></number:number-style>',
    "text": '<number:text-style style:name="Ntext"><number:text-content/></number:text-style>',
    "date": '<number:date-style style:name="Ndate"><number:day number:style="long"/><number:text>.</number:text>'
            '<number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/>'
            '</number:date-style>',
    "datetime": '<number:date-style style:name="Ndatetime"><number:day number:style="long"/><number:text>.</number:text>'
                '<number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/>'
                '<number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text>'
                '<number:minutes number:style="long"/></number:date-style>',
}


def cell_style(name, s):
    cell = []
    if s.get("wrap"):
        cell.append('fo:wrap-option="wrap"')
    if s.get("border"):
        cell.append('fo:border="0.06pt solid #000000"')
    if s.get("fill"):
        cell.append(f'fo:background-color="{s["fill"]}"')
    if s.get("valign"):
        cell.append(f'style:vertical-align="{s["valign"]}"')
    para = f'<style:paragraph-properties fo:text-align="{s["align"]}"/>' if s.get("align") else ''
    if s.get("align"):
        cell.append('style:text-align-source="fix"')
    text = [f'fo:font-size="{s.get("size", 10)}pt"']
    if s.get("bold"):
        text.append('fo:font-weight="bold"')
    data = f' style:data-style-name="N{s["format"]}"' if s.get("format") else ''
    return (f'<style:style style:name="{name}" style:family="table-cell" style:parent-style-name="Default"{data}>'
            f'<style:table-cell-properties {" ".join(cell)}/>{para}'
            f'<style:text-properties style:font-name="Liberation Sans" {" ".join(text)}/></style:style>')


def split_address(address):
    m = re.fullmatch(r"([A-Z])(\d+)", address)
    assert m, address
    return ord(m.group(1)) - ord("A"), int(m.group(2))


def flat_ods(sheets):
    out = document_open("application/vnd.oasis.opendocument.spreadsheet",
                        ["office", "style", "text", "table", "number", "svg", "fo"])
    out += ['<office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="&apos;Liberation Sans&apos;"/>'
            '</office:font-face-decls>',
            '<office:styles>']
    out.extend(NUMBER_STYLES.values())
    out.append('<style:style style:name="Default" style:family="table-cell">'
               '<style:text-properties style:font-name="Liberation Sans" fo:font-size="10pt" fo:language="ru" fo:country="RU"/>'
               '</style:style>')
    out.extend(cell_style(name, s) for name, s in STYLES.items())
    out.append('</office:styles><office:automatic-styles>')
    out.append('<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="29.7cm" '
               'fo:page-height="21cm" style:print-orientation="landscape" fo:margin-top="1cm" '
               'fo:margin-bottom="1cm" fo:margin-left="1cm" fo:margin-right="1cm"/></style:page-layout>')
    out.append('<style:style style:name="TS" style:family="table" style:master-page-name="Landscape">'
               '<style:table-properties table:display="true"/></style:style>')
    widths = sorted({w for s in sheets for w in s["columns"]})
    for w in widths:
        out.append(f'<style:style style:name="W{int(w * 100)}" style:family="table-column">'
                   f'<style:table-column-properties style:column-width="{w}cm"/></style:style>')
    heights = sorted({h for s in sheets for h in s["heights"].values()})
    for h in heights:
        out.append(f'<style:style style:name="H{int(h * 100)}" style:family="table-row">'
                   f'<style:table-row-properties style:row-height="{h}cm" style:use-optimal-row-height="false"/></style:style>')
    out.append('</office:automatic-styles>')
    out.append('<office:master-styles><style:master-page style:name="Landscape" style:page-layout-name="PL"/>'
               '</office:master-styles>')
    out.append('<office:body><office:spreadsheet>')
    for sheet in sheets:
        out.append(f'<table:table table:name={quoteattr(sheet["name"])} table:style-name="TS">')
        for k, w in enumerate(sheet["columns"]):
            out.append(f'<table:table-column table:style-name="W{int(w * 100)}" table:default-cell-style-name="Default"/>')
        cells = {}
        for address, style, text in sheet["cells"]:
            column, row = split_address(address)
            assert column < len(sheet["columns"]) and style in STYLES, address
            assert (row, column) not in cells, address
            cells[(row, column)] = (style, text)
        last_row = max(max(r for r, _ in cells), max(sheet["heights"], default=0))
        for row in range(1, last_row + 1):
            h = sheet["heights"].get(row)
            attrs = f' table:style-name="H{int(h * 100)}"' if h else ''
            out.append(f'<table:table-row{attrs}>')
            for column in range(len(sheet["columns"])):
                if (row, column) not in cells:
                    out.append('<table:table-cell/>')
                    continue
                style, text = cells[(row, column)]
                if not text:
                    out.append(f'<table:table-cell table:style-name="{style}"/>')
                elif STYLES[style].get("format") == "integer" or text.isdigit():
                    out.append(f'<table:table-cell table:style-name="{style}" office:value-type="float" '
                               f'office:value="{text}"><text:p>{text}</text:p></table:table-cell>')
                else:
                    out.append(f'<table:table-cell table:style-name="{style}" office:value-type="string">'
                               f'<text:p>{escape(text)}</text:p></table:table-cell>')
            out.append('</table:table-row>')
        out.append('</table:table>')
    out.append('</office:spreadsheet></office:body></office:document>')
    return '\n'.join(out)


if __name__ == '__main__':
    make({name: flat_ods(sheets) for name, sheets in WORKBOOKS.items()}, '.fods', 'xls:MS Excel 97', '.xls')
