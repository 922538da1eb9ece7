// The table finder: ruled tables from the rules and characters of one page. Plain geometry over
// what run/pdf reads; the reading of lines from the tables is in extract.cpp.

#include "lines/lines_private.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace tavrix::lines {
namespace {

// A rule along one axis after snapping: position across, extent along.
struct Edge {
    double at, from, to;
};

// Rules of one direction, snapped onto shared positions and joined where they touch. Edges of one
// position hold exactly the same `at` value, so positions can be compared for equality.
std::vector<Edge> snap_and_join(std::vector<Edge> edges) {
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    // Clusters of positions within RULE_SNAP of the cluster's first one take their mean.
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        double sum = 0;
        while (j < edges.size() && edges[j].at - edges[i].at <= RULE_SNAP)
            sum += edges[j++].at;
        const double mean = sum / double(j - i);
        for (size_t k = i; k < j; ++k)
            edges[k].at = mean;
        i = j;
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.at != b.at ? a.at < b.at : a.from < b.from;
    });
    std::vector<Edge> out;
    for (const Edge& e : edges) {
        if (!out.empty() && out.back().at == e.at && e.from <= out.back().to + RULE_SNAP) {
            out.back().to = std::max(out.back().to, e.to);
        } else {
            out.push_back(e);
        }
    }
    return out;
}

// Edges by position, for "is there a rule from here to there" questions.
class EdgeIndex {
  public:
    explicit EdgeIndex(const std::vector<Edge>& edges) {
        for (const Edge& e : edges)
            by_at_[e.at].push_back(e);
    }
    bool covers(double at, double from, double to) const {
        auto it = by_at_.find(at);
        if (it == by_at_.end()) return false;
        for (const Edge& e : it->second) {
            if (e.from - RULE_SNAP <= from && to <= e.to + RULE_SNAP) return true;
        }
        return false;
    }

  private:
    std::map<double, std::vector<Edge>> by_at_;
};

struct Cell {
    double x0, top, x1, bottom;
};

struct Corner {
    double x, y;
    bool operator<(const Corner& o) const { return y != o.y ? y < o.y : x < o.x; }
};

std::vector<Cell> find_cells(const std::vector<Edge>& hs, const std::vector<Edge>& vs) {
    // Where a horizontal and a vertical rule meet (or nearly meet).
    std::map<double, std::vector<double>> xs_at_y, ys_at_x;  // sorted as they are added
    std::vector<Corner> corners;
    for (const Edge& h : hs) {
        for (const Edge& v : vs) {
            if (v.at >= h.from - RULE_SNAP && v.at <= h.to + RULE_SNAP &&
                h.at >= v.from - RULE_SNAP && h.at <= v.to + RULE_SNAP) {
                corners.push_back({v.at, h.at});
            }
        }
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(
        std::unique(corners.begin(), corners.end(),
                    [](const Corner& a, const Corner& b) { return a.x == b.x && a.y == b.y; }),
        corners.end());
    for (const Corner& c : corners) {
        xs_at_y[c.y].push_back(c.x);
        ys_at_x[c.x].push_back(c.y);
    }
    for (auto& [x, ys] : ys_at_x)
        std::sort(ys.begin(), ys.end());
    const EdgeIndex h_index(hs), v_index(vs);
    auto is_corner = [&](double x, double y) {
        auto it = xs_at_y.find(y);
        return it != xs_at_y.end() && std::binary_search(it->second.begin(), it->second.end(), x);
    };
    // Each corner opens the smallest cell whose other three corners exist and are joined to it by
    // rules: the nearest corner below first, then the nearest to the right.
    std::vector<Cell> cells;
    for (const Corner& c : corners) {
        const auto& row = xs_at_y[c.y];
        const auto& column = ys_at_x[c.x];
        bool found = false;
        for (auto below = std::upper_bound(column.begin(), column.end(), c.y);
             below != column.end() && !found; ++below) {
            if (!v_index.covers(c.x, c.y, *below)) break;
            for (auto right = std::upper_bound(row.begin(), row.end(), c.x); right != row.end();
                 ++right) {
                if (!h_index.covers(c.y, c.x, *right)) break;
                if (is_corner(*right, *below) && v_index.covers(*right, c.y, *below) &&
                    h_index.covers(*below, c.x, *right)) {
                    cells.push_back({c.x, c.y, *right, *below});
                    found = true;
                    break;
                }
            }
        }
    }
    return cells;
}

// Cells that share a corner belong to one table.
std::vector<std::vector<Cell>> group_tables(const std::vector<Cell>& cells) {
    std::vector<size_t> parent(cells.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::pair<double, double>, size_t> owner;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        for (const auto& p : {std::pair{c.x0, c.top}, std::pair{c.x1, c.top},
                              std::pair{c.x0, c.bottom}, std::pair{c.x1, c.bottom}}) {
            auto [it, fresh] = owner.emplace(p, i);
            if (!fresh) parent[root(i)] = root(it->second);
        }
    }
    std::map<size_t, std::vector<Cell>> groups;
    for (size_t i = 0; i < cells.size(); ++i)
        groups[root(i)].push_back(cells[i]);
    std::vector<std::vector<Cell>> tables;
    for (auto& [r, g] : groups)
        tables.push_back(std::move(g));
    auto top_left = [](const std::vector<Cell>& t) {
        double top = t[0].top, left = t[0].x0;
        for (const Cell& c : t) {
            top = std::min(top, c.top);
            left = std::min(left, c.x0);
        }
        return std::pair{top, left};
    };
    std::sort(tables.begin(), tables.end(),
              [&](const auto& a, const auto& b) { return top_left(a) < top_left(b); });
    return tables;
}

}  // namespace

std::vector<Table> _tables_on_page(const run::PdfPageLayout& page) {
    std::vector<Edge> hs, vs;
    for (const run::PdfRule& r : page.rules) {
        (r.horizontal ? hs : vs).push_back({r.at, r.from, r.to});
    }
    if (hs.size() < 2 || vs.size() < 2) return {};
    hs = snap_and_join(std::move(hs));
    vs = snap_and_join(std::move(vs));
    std::vector<Table> tables;
    for (const auto& cells : group_tables(find_cells(hs, vs))) {
        double x0 = cells[0].x0, top = cells[0].top, x1 = cells[0].x1, bottom = cells[0].bottom;
        std::vector<double> columns, tops;
        for (const Cell& c : cells) {
            x0 = std::min(x0, c.x0);
            top = std::min(top, c.top);
            x1 = std::max(x1, c.x1);
            bottom = std::max(bottom, c.bottom);
            columns.push_back(c.x0);
            tops.push_back(c.top);
        }
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        std::sort(tops.begin(), tops.end());
        tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
        // The characters of each cell, in page order.
        std::vector<std::vector<const run::PdfChar*>> in_cell(cells.size());
        for (const run::PdfChar& ch : page.chars) {
            const double cx = (ch.x0 + ch.x1) / 2, cy = (ch.top + ch.bottom) / 2;
            if (cx < x0 || cx > x1 || cy < top || cy > bottom) continue;
            for (size_t i = 0; i < cells.size(); ++i) {
                const Cell& c = cells[i];
                if (cx >= c.x0 && cx < c.x1 && cy >= c.top && cy < c.bottom) {
                    in_cell[i].push_back(&ch);
                    break;
                }
            }
        }
        Table table(tops.size(), TableRow(columns.size()));
        for (size_t i = 0; i < cells.size(); ++i) {
            const size_t r =
                size_t(std::lower_bound(tops.begin(), tops.end(), cells[i].top) - tops.begin());
            const size_t k = size_t(std::lower_bound(columns.begin(), columns.end(), cells[i].x0) -
                                    columns.begin());
            table[r][k] = run::layout_text(std::move(in_cell[i]));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

}  // namespace tavrix::lines
