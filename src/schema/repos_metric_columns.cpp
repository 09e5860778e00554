// The profile metric columns of table FLD.
#include "schema/repos_metric_columns.h"

// Pairs each metric's texts and code with a text width, which reposMetricColumnWidth then fits to
// a backend's limit. A row's position is its column number, so inserting or reordering rows
// changes which metric a stored MET_n stands for. A row left out would still compile, as a
// zero-filled last row with null texts.
const ReposMetricColumn kReposMetricColumns[kReposMetricColumnCount] = {
    {"Count", "Total record count", "COUNT", 20},
    {"Unique Count", "Count of unique values", "UNIQUECOUNT", 20},
    {"Null Count", "Count of null values", "NULLCOUNT", 20},
    {"Non-null Count", "Count of non-null values", "NONNULLCOUNT", 20},
    {"Blank Count", "Count of blank values (excluding nulls)", "BLANKCOUNT", 20},
    {"Pattern Count", "Count of unique patterns", "PATCOUNT", 20},
    {"Minimum Value", "Minimum data value in the field", "MINVAL", 0},
    {"Maximum Value", "Maximum data value in the field", "MAXVAL", 0},
    {"Minimum Length", "Minimum data length in the field", "MINLENGTH", 20},
    {"Maximum Length", "Maximum data length in the field", "MAXLENGTH", 20},
    {"Mean", "Mean of data values", "MEAN", 32},
    {"Median", "Median of data values", "MEDIAN", 32},
    {"Mode", "Mode of data values", "MODE", 0},
    {"Standard Deviation", "Standard deviation of data values", "STDEV", 32},
    {"Standard Error", "Standard error of data values", "STDERR", 32},
    {"Data Type", "Defined data type of the field", "TYPE", 30},
    {"Data Length", "Defined data length of the field", "LENGTH", 20},
    {"Ordinal Position", "Position of the field in the table", "ORDINAL", 20},
    {"Primary Key Candidate", "Flag indicating if the field can be used as a primary key",
     "PKCAND", 7},
    {"Nullable", "Flag indicating if the field can contain null values", "NULLABLE", 7},
    {"Decimal Places", "Precision of data values in the field", "PRECISION", 20},
    {"Actual Type", "Calculated data type of the field", "ACTTYPE", 30},
    {"Uniqueness", "Percentage of unique values", "UNIQUEPCT", 32},
    {"Percent Null", "Percentage of null values", "NULLPCT", 32},
};

int reposMetricColumnWidth(int n, int maxTextLength) {
    // Must come before the table is read, since n is used as an index unchecked below.
    if (n < 0 || n >= kReposMetricColumnCount) return 0;
    const int width = kReposMetricColumns[n].width;
    // Row 6 (MINVAL) has width 0: a limit of 4000 gives 255, a limit of 100 gives 100.
    if (width == 0) return maxTextLength < 255 ? maxTextLength : 255;
    // Row 10 (MEAN) has width 32: a limit of 4000 leaves 32, a limit of 30 cuts it to 30.
    return width > maxTextLength ? maxTextLength : width;
}
