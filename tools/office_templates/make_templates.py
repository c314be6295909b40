#!/usr/bin/env python3
"""Makes the word-processor templates QVMain.doc and QVNext.doc of the Word export.

The layout below is the source: every table row is a height (cm) and its cells, each a span of
grid columns and a text (a label, or empty for a cell the export fills). The script writes a flat
ODF text document per template and has the office convert it to the Word 97 format:

    make_templates.py <output folder> [<office profile folder>]
"""

import sys
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # nothing written beside the sources
from flat_odf import document_open, make, text_table_cells

# Grid column widths (cm): 18.95 cm between the export's left and right margins.
GRID = [1.0, 3.5, 4.0, 3.0, 2.95, 2.05, 2.45]

# The goods block: its heading row and its first (empty) row, five cells.
GOODS_HEAD = (1.0, [(1, "4. №"), (2, "5. Описание товара"), (1, "6. Количество мест и вид упаковки"),
                    (1, "7. Количество"), (2, "8. Номер и дата счёта-фактуры")])
GOODS_ROW = (0.6, [(1, ""), (2, ""), (1, ""), (1, ""), (2, "")])

# Fields 9 to 11 at the foot of either page.
FOOT = [
    (0.5, [(7, "9. Декларация")]),
    (0.5, [(1, ""), (3, "Заявитель подтверждает достоверность сведений"), (3, "10. Удостоверение")]),
    (1.2, [(1, "10."), (1, "Палата"), (1, "торгово-промышленная"), (4, "")]),
    (0.5, [(7, "11. Экспертиза")]),
    (0.5, [(1, ""), (1, ""), (1, ""), (1, "Дата"), (1, ""), (1, "№"), (1, "")]),
    (1.5, [(1, "11."), (1, "Акты экспертизы"), (1, ""), (1, "даты:"), (1, ""), (1, "номера:"), (1, "")]),
    (1.0, [(1, "9."), (2, ""), (1, "Ф.И.О."), (1, "10."), (2, "")]),
    (0.5, [(1, ""), (2, "Дата заявления"), (1, ""), (1, ""), (2, "Дата")]),
    (0.8, [(1, ""), (2, ""), (1, ""), (1, ""), (2, "")]),
]

TEMPLATES = {
    # First page: rows 1 to 5, the goods heading (row 6), the first goods row (row 7), the foot.
    "QVMain": [
        (1.0, [(2, "ЗАКЛЮЧЕНИЕ"), (1, "№"), (2, ""), (2, "")]),
        (1.0, [(7, "")]),
        (0.5, [(4, "2. Адрес заявителя"), (3, "3. Служебные отметки")]),
        (1.5, [(4, ""), (3, "")]),
        (0.5, [(7, "Сведения о товаре")]),
        GOODS_HEAD,
        GOODS_ROW,
    ] + FOOT,
    # Continuation page: rows 1 and 2, the goods heading (row 3), the first goods row (row 4), the foot.
    "QVNext": [
        (0.8, [(7, "ПРОДОЛЖЕНИЕ ЗАКЛЮЧЕНИЯ")]),
        (0.8, [(2, "к заключению №"), (5, "")]),
        GOODS_HEAD,
        GOODS_ROW,
    ] + FOOT,
}

def flat_odt(rows):
    out = document_open("application/vnd.oasis.opendocument.text", ["office", "style", "text", "table", "fo"])
    out += ['<office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="&apos;Liberation Sans&apos;" '
            'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/></office:font-face-decls>',
            '<office:styles><style:default-style style:family="paragraph">'
            '<style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0cm"/>'
            '<style:text-properties style:font-name="Liberation Sans" fo:font-size="9pt" fo:language="ru" fo:country="RU"/>'
            '</style:default-style></office:styles>',
            '<office:automatic-styles>',
            '<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" '
            'fo:margin-top="0.8cm" fo:margin-bottom="0.6cm" fo:margin-left="1.45cm" fo:margin-right="0.6cm"/></style:page-layout>',
            f'<style:style style:name="T" style:family="table"><style:table-properties style:width="{sum(GRID):.2f}cm" table:align="left"/></style:style>',
            '<style:style style:name="C" style:family="table-cell"><style:table-cell-properties '
            'fo:border="0.5pt solid #000000" fo:padding="0.05cm"/></style:style>']
    for n, w in enumerate(GRID):
        out.append(f'<style:style style:name="G{n}" style:family="table-column"><style:table-column-properties style:column-width="{w}cm"/></style:style>')
    heights = sorted({h for h, _ in rows})
    for h in heights:
        out.append(f'<style:style style:name="R{int(h * 100)}" style:family="table-row"><style:table-row-properties style:min-row-height="{h}cm"/></style:style>')
    out.append('</office:automatic-styles>')
    out.append('<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="PL"/></office:master-styles>')
    out.append('<office:body><office:text><table:table table:name="QV" table:style-name="T">')
    for n in range(len(GRID)):
        out.append(f'<table:table-column table:style-name="G{n}"/>')
    for h, cells in rows:
        out.append(f'<table:table-row table:style-name="R{int(h * 100)}">')
        out.extend(text_table_cells(cells, len(GRID), escape))
        out.append('</table:table-row>')
    out.append('</table:table><text:p/></office:text></office:body></office:document>')
    return '\n'.join(out)


if __name__ == '__main__':
    make({name: flat_odt(rows) for name, rows in TEMPLATES.items()}, '.fodt', 'doc', '.doc')
