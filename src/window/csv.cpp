/*
 * Splits spreadsheet-exported CSV text into rows of cells in one pass over the bytes. Three flags
 * track whether a quote is open, whether the current cell is still empty, and whether the line has
 * produced any cell yet.
 */
#include "window/csv.h"

std::vector<CsvRow> parse_csv(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string cell;
    bool quoted = false;         // inside the quoted part of a cell
    bool at_cell_start = true;   // nothing of the current cell read yet
    bool line_has_cells = false; // the current line is not blank
    auto end_row = [&] {
        // A blank line keeps no cells, so "\n" gives one empty row, while "a,\n" gives ["a", ""]
        // because the comma already marked the line.
        if (line_has_cells) row.push_back(std::move(cell));
        rows.push_back(std::move(row));
        row.clear();
        cell.clear();
        at_cell_start = true;
        line_has_cells = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        // A quote after the cell's first character is kept as ordinary text, so ab"c stays as
        // written.
        if (c == '"' && at_cell_start) {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            at_cell_start = true;
            line_has_cells = true;
            continue;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
            continue;
        } else {
            cell += c;
        }
        at_cell_start = false;
        line_has_cells = true;
    }
    // Text without a final line break still closes its last row; a trailing break has already
    // ended it, so no extra empty row appears.
    if (line_has_cells) end_row();
    return rows;
}
