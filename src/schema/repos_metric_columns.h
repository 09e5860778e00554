#pragma once

// The profile metrics kept in MET_0 to MET_23 of table FLD (row n is MET_n).
// This table is the one source of the metric columns' text widths, for every
// operation that creates or copies FLD.
struct ReposMetricColumn {
    const char* label;
    const char* description;
    const char* code;
    int width;  // 0: the backend's maximum text length, at most 255
};
inline constexpr int kReposMetricColumnCount = 24;
extern const ReposMetricColumn kReposMetricColumns[kReposMetricColumnCount];

// The text width of MET_n for a backend whose longest inline text is
// maxTextLength: the table's width, never above maxTextLength; a width of 0
// gives maxTextLength, at most 255. 0 for an n outside 0..23.
int reposMetricColumnWidth(int n, int maxTextLength);
