"""Reads an XML file with Python's own parser and prints its tree as JSON.

Usage: packet_reader.py FILE
Output: {"root": NODE} where NODE is {"tag": ..., "attrs": [[name, value], ...] (document
order), "text": ..., "children": [NODE, ...]}. Exits with 1 and the parser's message on
standard error when the file is not well-formed XML.
"""
import json
import sys
import xml.etree.ElementTree as ET


def node(element):
    return {
        "tag": element.tag,
        "attrs": [[k, v] for k, v in element.attrib.items()],
        "text": (element.text or "") + "".join(child.tail or "" for child in element),
        "children": [node(child) for child in element],
    }


def main():
    try:
        tree = ET.parse(sys.argv[1])
    except ET.ParseError as error:
        sys.stderr.write("not well-formed: %s\n" % error)
        return 1
    sys.stdout.write(json.dumps({"root": node(tree.getroot())}, ensure_ascii=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
