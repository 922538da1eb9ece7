"""Reads .xls workbooks with xlrd and prints, per file, one JSON line: the sheet names, the
column widths, and per cell its type, value, number format and (for the first row) the font
weight, font colour and fill of its style. The export tests compare this with what they wrote."""
import json
import sys

import xlrd


def style_of(book, xf_index):
    xf = book.xf_list[xf_index]
    font = book.font_list[xf.font_index]
    return {
        "format": book.format_map[xf.format_key].format_str,
        "bold": bool(font.bold),
        "font_colour": font.colour_index,
        "pattern": xf.background.fill_pattern,
        "pattern_colour": xf.background.pattern_colour_index,
    }


def dump(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    kinds = {xlrd.XL_CELL_EMPTY: "empty", xlrd.XL_CELL_BLANK: "blank",
             xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}
    rows = []
    for r in range(sheet.nrows):
        row = []
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            entry = {"kind": kinds.get(cell.ctype, str(cell.ctype)), "value": cell.value,
                     "format": style_of(book, cell.xf_index)["format"]}
            if r == 0:
                entry["style"] = style_of(book, cell.xf_index)
            row.append(entry)
        rows.append(row)
    widths = [sheet.colinfo_map[c].width if c in sheet.colinfo_map else None
              for c in range(sheet.ncols)]
    return {"file": path, "sheets": book.sheet_names(), "widths": widths, "rows": rows}


if __name__ == "__main__":
    for name in sys.argv[1:]:
        print(json.dumps(dump(name), ensure_ascii=False))
