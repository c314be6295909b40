"""What the template makers share: the opening of a flat ODF document and the office's
conversion of such documents into the formats the outputs read.

    make(documents, ".fodt", "doc", ".doc")

writes every document (name: flat ODF text) into a temporary folder and has the office convert
them into the output folder given as the first argument of the script, with the office profile
folder of the second argument when there is one.
"""

import os
import subprocess
import sys
import tempfile

NAMESPACES = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}


def document_open(mimetype, prefixes):
    """The XML declaration and the opening office:document element (ODF 1.3) of the given
    mimetype, declaring the namespaces of prefixes in their order."""
    ns = " ".join(f'xmlns:{p}="{NAMESPACES[p]}"' for p in prefixes)
    return ['<?xml version="1.0" encoding="UTF-8"?>',
            f'<office:document {ns} office:version="1.3" office:mimetype="{mimetype}">']


def text_table_cells(cells, columns, paragraph):
    """The cells of one row of a Writer table: cells are (span, text) pairs filling columns,
    each text made into the cell's paragraph content by paragraph; a spanned cell is followed
    by the covered cells it spans."""
    assert sum(span for span, _ in cells) == columns, cells
    out = []
    for span, text in cells:
        attrs = f' table:number-columns-spanned="{span}"' if span > 1 else ''
        out.append(f'<table:table-cell table:style-name="C"{attrs} office:value-type="string">'
                   f'<text:p>{paragraph(text)}</text:p></table:table-cell>')
        out.extend(['<table:covered-table-cell/>'] * (span - 1))
    return out


def make(documents, flat_suffix, convert_to, made_suffix):
    target = os.path.abspath(sys.argv[1])
    os.makedirs(target, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        profile = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(work, 'profile')
        sources = []
        for name, text in documents.items():
            path = os.path.join(work, name + flat_suffix)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            sources.append(path)
        subprocess.run([os.environ.get('SOFFICE', 'soffice'), '-env:UserInstallation=file://' + profile, '--headless',
                        '--norestore', '--convert-to', convert_to, '--outdir', target] + sources,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    for name in documents:
        if not os.path.isfile(os.path.join(target, name + made_suffix)):
            sys.exit(f'{name}{made_suffix} was not made')
