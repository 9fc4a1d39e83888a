#!/usr/bin/python3
"""Writes the example workbooks in examples/: two versions of one small sales workbook.

Each version has a data sheet, a summary sheet with formulas and a bar chart, defined names
and Power Query queries (a DataMashup item in customXml). The new version edits cells,
inserts a row, adds a sheet, moves a defined name, changes the chart and the queries, so
that the pair shows most kinds of change. The output is byte-for-byte reproducible.

Run with the system Python, which has python3-openpyxl:  /usr/bin/python3 scripts/make_examples.py
"""
import base64
import io
import os
import re
import struct
import sys
import zipfile

from openpyxl import Workbook
from openpyxl.chart import BarChart, LineChart, Reference
from openpyxl.workbook.defined_name import DefinedName

FIXED_TIME = (2024, 1, 1, 0, 0, 0)
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

REGIONS = ["North", "South", "East", "West"]
MONTHS = ["Jan", "Feb", "Mar"]


def data_rows(new):
    rows = []
    for m, month in enumerate(MONTHS):
        for r, region in enumerate(REGIONS):
            units = 10 + 3 * r + 5 * m
            price = 2.5 + r * 0.5
            if new and region == "East" and month == "Feb":
                units = 42  # edited cell
            if new and region == "West":
                price = 4.25  # repriced
            rows.append([region, month, units, price])
    if new:
        rows.insert(6, ["Central", "Feb", 7, 3.0])  # inserted row
    return rows


def build_workbook(new):
    wb = Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["Region", "Month", "Units", "Price", "Revenue"])
    for i, row in enumerate(data_rows(new), start=2):
        data.append(row + [f"=C{i}*D{i}"])
    last = data.max_row

    summary = wb.create_sheet("Summary")
    summary.append(["Region", "Revenue", None, "Setting", "Value"])
    regions = REGIONS + (["Central"] if new else [])
    for i, region in enumerate(regions, start=2):
        summary.append([region, f"=SUMIF(Data!$A$2:$A${last},A{i},Data!$E$2:$E${last})"])
    total_row = len(regions) + 2
    summary.cell(row=total_row, column=1, value="Total")
    summary.cell(row=total_row, column=2, value=f"=SUM(B2:B{total_row - 1})")
    summary["D2"], summary["E2"] = "Tax rate", 0.2
    summary["D3"], summary["E3"] = "Tax rate (new)", 0.21
    summary["D4"], summary["E4"] = "Tax", f"=B{total_row}*TaxRate"

    chart = LineChart() if new else BarChart()
    chart.title = "Revenue by region" + (" (Q1)" if new else "")
    chart.add_data(Reference(summary, min_col=2, min_row=1, max_row=total_row - 1), titles_from_data=True)
    chart.set_categories(Reference(summary, min_col=1, min_row=2, max_row=total_row - 1))
    summary.add_chart(chart, "G2")

    tax_cell = "$E$3" if new else "$E$2"
    wb.defined_names.append(DefinedName("TaxRate", attr_text=f"Summary!{tax_cell}"))
    wb.defined_names.append(DefinedName("SalesData", attr_text=f"Data!$A$1:$E${last}"))

    if new:
        notes = wb.create_sheet("Notes")
        notes.append(["Changed in this version"])
        notes.append(["Central region added; East February units corrected; West repriced."])
    return wb


# ---- Power Query: a DataMashup stream stored base64 in customXml/item1.xml ----

SECTION_OLD = """section Section1;

shared Sales = let
    Source = Excel.CurrentWorkbook(){[Name="SalesData"]}[Content],
    Typed = Table.TransformColumnTypes(Source, {{"Units", Int64.Type}, {"Price", type number}})
in
    Typed;

shared Regions = let
    Source = #table({"Region"}, {{"North"}, {"South"}, {"East"}, {"West"}})
in
    Source;
"""

SECTION_NEW = """section Section1;

shared Sales = let
    Source = Excel.CurrentWorkbook(){[Name="SalesData"]}[Content],
    Typed = Table.TransformColumnTypes(Source, {{"Units", Int64.Type}, {"Price", type number}}),
    Filtered = Table.SelectRows(Typed, each [Units] > 0)
in
    Filtered;

shared Regions = let
    Source = #table({"Region"}, {{"North"}, {"South"}, {"East"}, {"West"}, {"Central"}})
in
    Source;

shared Targets = let
    Source = #table({"Region", "Target"}, {{"North", 100}, {"South", 120}})
in
    Source;
"""

# (name, loads to sheet, loads to model, group)
QUERIES_OLD = [("Sales", True, False, "Finance"), ("Regions", False, False, None)]
QUERIES_NEW = [("Sales", True, True, "Finance"), ("Regions", False, False, None), ("Targets", True, False, "Finance")]


def deterministic_zip(parts):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o600 << 16
            z.writestr(info, data)
    return buf.getvalue()


def metadata_xml(queries):
    items = []
    for name, sheet, model, group in queries:
        entries = [
            '<Entry Type="FillEnabled" Value="l%d"/>' % int(sheet),
            '<Entry Type="FillToDataModelEnabled" Value="l%d"/>' % int(model),
        ]
        if group:
            entries.append('<Entry Type="QueryGroupPath" Value="s%s"/>' % group)
        items.append(
            "<Item><ItemLocation><ItemType>Formula</ItemType><ItemPath>Section1/%s</ItemPath></ItemLocation>"
            "<StableEntries>%s</StableEntries></Item>" % (name, "".join(entries))
        )
    return (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<LocalPackageMetadataFile xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
        "<Items>%s</Items></LocalPackageMetadataFile>" % "".join(items)
    ).encode("utf-8")


def data_mashup(section, queries):
    inner = deterministic_zip([
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="xml" ContentType="text/xml" /><Default Extension="m" ContentType="application/x-ms-m" /></Types>'),
        ("Config/Package.xml",
         '<?xml version="1.0" encoding="utf-8"?><Package xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
         "<Version>2.0.0.0</Version><MinVersion>2.0.0.0</MinVersion><Culture>en-US</Culture></Package>"),
        ("Formulas/Section1.m", section),
    ])
    permissions = (
        '<?xml version="1.0" encoding="utf-8"?><PermissionList xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
        "<CanEvaluateFuturePackages>false</CanEvaluateFuturePackages><FirewallEnabled>true</FirewallEnabled>"
        "</PermissionList>"
    ).encode("utf-8")
    metadata = metadata_xml(queries)
    bindings = b"\x00"  # no bindings written: nothing to verify
    stream = struct.pack("<I", 0)
    for block in (inner, permissions, metadata, bindings):
        stream += struct.pack("<I", len(block)) + block
    return stream


def add_data_mashup(xlsx, stream):
    """Adds the DataMashup item (and its properties part) to a saved workbook package."""
    item = ('<?xml version="1.0" encoding="utf-8"?><DataMashup xmlns="http://schemas.microsoft.com/DataMashup">'
            + base64.b64encode(stream).decode("ascii") + "</DataMashup>").encode("utf-8")
    props = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>'
             '<ds:datastoreItem ds:itemID="{8D5A2F3C-2B51-4E4B-9C57-3A4B5C6D7E8F}" '
             'xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml"><ds:schemaRefs/>'
             "</ds:datastoreItem>").encode("utf-8")
    item_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 'customXmlProps" Target="itemProps1.xml"/></Relationships>').encode("utf-8")
    parts = []
    with zipfile.ZipFile(io.BytesIO(xlsx)) as z:
        for name in z.namelist():
            data = z.read(name)
            if name == "[Content_Types].xml":
                data = data.replace(
                    b"</Types>",
                    b'<Override PartName="/customXml/itemProps1.xml" '
                    b'ContentType="application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/></Types>')
            elif name == "xl/_rels/workbook.xml.rels":
                data = data.replace(
                    b"</Relationships>",
                    b'<Relationship Id="rIdMashup" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                    b'relationships/customXml" Target="../customXml/item1.xml"/></Relationships>')
            elif name == "docProps/core.xml":
                data = re.sub(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", b"2024-01-01T00:00:00Z", data)
            parts.append((name, data))
    parts += [("customXml/item1.xml", item), ("customXml/itemProps1.xml", props),
              ("customXml/_rels/item1.xml.rels", item_rels)]
    return deterministic_zip(parts)


def write_example(path, new):
    wb = build_workbook(new)
    buf = io.BytesIO()
    wb.save(buf)
    stream = data_mashup(SECTION_NEW if new else SECTION_OLD, QUERIES_NEW if new else QUERIES_OLD)
    with open(path, "wb") as f:
        f.write(add_data_mashup(buf.getvalue(), stream))


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, new in (("sales_old.xlsx", False), ("sales_new.xlsx", True)):
        path = os.path.normpath(os.path.join(OUT_DIR, name))
        write_example(path, new)
        print("wrote", path, file=sys.stderr)


if __name__ == "__main__":
    main()
