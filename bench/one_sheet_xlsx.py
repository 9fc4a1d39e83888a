"""Workbook packages of one sheet ("Data") or of several, with shared strings, written with
Deflate, for the command-line benchmarks (a spreadsheet program opens them too); defined names
and further parts (drawings, charts) when given."""
import zipfile
from xml.sax.saxutils import escape

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
SPREADSHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml."


def write_one_sheet(path, sheet_xml, words):
    write_sheets(path, [("Data", sheet_xml)], words)


def write_sheets(path, sheets, words, names=(), parts=()):
    """`sheets`: (name, worksheet XML) in workbook order; `names`: (name, text it refers to) of
    the workbook's defined names; `parts`: (path in the package, content type, XML) written beside
    the sheets, the sheets' own relationships parts among them (worksheet k is
    xl/worksheets/sheet{k}.xml, from 1)."""
    sst = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst %s count="%d" uniqueCount="%d">%s</sst>' % (
        NS, len(words), len(words), "".join("<si><t>%s</t></si>" % w for w in words))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        # A spreadsheet program finds the workbook, its sheets and strings by these types alone.
        typed = [("xl/workbook.xml", SPREADSHEET + "sheet.main+xml"), ("xl/sharedStrings.xml", SPREADSHEET + "sharedStrings+xml")]
        typed += [("xl/worksheets/sheet%d.xml" % (k + 1), SPREADSHEET + "worksheet+xml") for k in range(len(sheets))]
        typed += [(p, t) for p, t, _ in parts if t]
        overrides = "".join('<Override PartName="/%s" ContentType="%s"/>' % (p, t) for p, t in typed)
        z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>%s</Types>' % overrides)
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % REL)
        entries = "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (name, k + 1, k + 1)
                          for k, (name, _) in enumerate(sheets))
        defined = ""
        if names:
            defined = "<definedNames>%s</definedNames>" % "".join(
                '<definedName name="%s">%s</definedName>' % (n, escape(t)) for n, t in names)
        z.writestr("xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8"?><workbook %s xmlns:r="%s"><sheets>%s</sheets>%s</workbook>' % (NS, REL, entries, defined))
        rels = "".join('<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>' % (k + 1, REL, k + 1)
                       for k in range(len(sheets)))
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s<Relationship Id="rIdS" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (rels, REL))
        z.writestr("xl/sharedStrings.xml", sst)
        for k, (_, xml) in enumerate(sheets):
            z.writestr("xl/worksheets/sheet%d.xml" % (k + 1), xml)
        for p, _, xml in parts:
            z.writestr(p, xml)
