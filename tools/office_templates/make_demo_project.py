#!/usr/bin/env python3
"""Makes the demo's applicant document "Проект заявителя.doc" for the editor's "MS Word" import.

The document holds the three tables the import reads: the applicant (the name in cell (2, 1), the
address in (4, 1), the service marks in (4, 2)), the goods (a heading row, then one row per goods
item: number, description, places and packing, quantity, invoice) and field 10 with the
expertise acts (two heading rows, one row per act with its date in column 2 and its number in
column 3, then the person of field 10, the date of field 10 and a last row that is not read).
The first goods description holds a line break typed inside its cell. The dates lie before any
day the demo runs on, so a project made from the document saves without a date warning. The
script writes a flat ODF text document and has the office convert it to the Word 97 format:

    make_demo_project.py <output folder> [<office profile folder>]
"""

import sys
from xml.sax.saxutils import escape

sys.dont_write_bytecode = True  # nothing written beside the sources
from flat_odf import document_open, make, text_table_cells

NAME = "Проект заявителя"

# Each table: its column widths (cm) and its rows, each row a list of cells (a span of columns
# and a text; "\n" in a text is a line break inside the cell).
APPLICANT = ([9.0, 9.0], [
    [(2, "1. Заявитель (наименование)")],
    [(2, "ООО «Южный текстиль»")],
    [(1, "2. Адрес заявителя"), (1, "3. Для служебных отметок")],
    [(1, "г. Демоград, пр. Мира, д. 5"), (1, "Проект из файла MS Word")],
])

GOODS = ([1.2, 6.8, 3.5, 2.5, 4.0], [
    [(1, "4. №"), (1, "5. Описание товара"), (1, "6. Количество мест и вид упаковки"), (1, "7. Количество"),
     (1, "8. Номер и дата счёта-фактуры")],
    [(1, "1"), (1, "Ткань хлопчатобумажная\nарт. ТХ-150, ширина 150 см"), (1, "12 рулонов"), (1, "1 200 м"),
     (1, "счёт-фактура № 77 от 20.11.2026")],
    [(1, "2"), (1, "Нитки швейные армированные"), (1, "3 коробки"), (1, "45 кг"),
     (1, "счёт-фактура № 77 от 20.11.2026")],
])

FIELD10 = ([4.0, 5.0, 9.0], [
    [(3, "10. Удостоверение и акты экспертизы")],
    [(1, "Акты экспертизы"), (1, "Дата акта"), (1, "Номер акта")],
    [(1, ""), (1, "25.11.2026"), (1, "ЭКС-2026/51")],
    [(1, ""), (1, "27.11.2026"), (1, "ЭКС-2026/52")],
    [(3, "Кузнецов Олег Иванович")],
    [(3, "01.12.2026")],
    [(3, "Подпись и печать заявителя")],
])

TABLES = [("Заявитель", APPLICANT), ("Товары", GOODS), ("Удостоверение", FIELD10)]


def cell_text(text):
    return '<text:line-break/>'.join(escape(line) for line in text.split('\n'))


def flat_odt():
    out = document_open("application/vnd.oasis.opendocument.text", ["office", "style", "text", "table", "fo"])
    out += ['<office:font-face-decls><style:font-face style:name="Liberation Sans" svg:font-family="&apos;Liberation Sans&apos;" '
            'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"/></office:font-face-decls>',
            '<office:styles><style:default-style style:family="paragraph">'
            '<style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0.1cm"/>'
            '<style:text-properties style:font-name="Liberation Sans" fo:font-size="10pt" fo:language="ru" fo:country="RU"/>'
            '</style:default-style></office:styles>',
            '<office:automatic-styles>',
            '<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" '
            'fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="1.5cm" fo:margin-right="1.5cm"/></style:page-layout>',
            '<style:style style:name="H" style:family="paragraph"><style:text-properties fo:font-size="12pt" fo:font-weight="bold"/></style:style>',
            '<style:style style:name="C" style:family="table-cell"><style:table-cell-properties '
            'fo:border="0.5pt solid #000000" fo:padding="0.1cm"/></style:style>']
    for t, (_, (widths, _rows)) in enumerate(TABLES):
        out.append(f'<style:style style:name="T{t}" style:family="table"><style:table-properties '
                   f'style:width="{sum(widths):.2f}cm" table:align="left"/></style:style>')
        for n, w in enumerate(widths):
            out.append(f'<style:style style:name="T{t}G{n}" style:family="table-column">'
                       f'<style:table-column-properties style:column-width="{w}cm"/></style:style>')
    out.append('</office:automatic-styles>')
    out.append('<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="PL"/></office:master-styles>')
    out.append('<office:body><office:text>')
    out.append('<text:p text:style-name="H">Проект заключения о происхождении товара</text:p>')
    for t, (title, (widths, rows)) in enumerate(TABLES):
        out.append(f'<text:p text:style-name="H">{escape(title)}</text:p>')
        out.append(f'<table:table table:name="{escape(title)}" table:style-name="T{t}">')
        for n in range(len(widths)):
            out.append(f'<table:table-column table:style-name="T{t}G{n}"/>')
        for cells in rows:
            out.append('<table:table-row>')
            out.extend(text_table_cells(cells, len(widths), cell_text))
            out.append('</table:table-row>')
        out.append('</table:table>')
    out.append('<text:p/></office:text></office:body></office:document>')
    return '\n'.join(out)


if __name__ == '__main__':
    make({NAME: flat_odt()}, '.fodt', 'doc', '.doc')
