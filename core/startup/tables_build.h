// Building and freeing the shared lookup tables (start-up only; callers hold
// the library lock).
#pragma once

// Each builds its tables unless they exist; false when memory or the range
// check fails, leaving the tables as they were.
bool BuildDiv255Tables();       // Div255Table and SoftLightTables
bool BuildAACoverageTables();   // AACoverageTable1 and AACoverageTable2, as a pair
bool BuildBitCountTables();
// Frees every heap table and clears its pointers.
void FreeLookupTables();
