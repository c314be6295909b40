#pragma once
// Lengths for laying out word-processor documents: centimetres to points with the makers'
// factor, and the vertical space a table row takes in the office's current layout.

#include "Word.h"

// Value × 28.35, formed in extended precision and rounded to single precision.
float CentimetersToPoints(float Value);

// The vertical space of Row in points: from the top of its start to the top of what follows it
// (the next row, or the paragraph after the table for its last row); across a page break the
// rest of the row's page below its top plus the part of the next page above the follower.
float GetWordTableHeight(const platform::office::WordRow& Row);

// The same distance between the starts of a row and of what follows it, from their places.
float WordTableHeightBetween(const platform::office::WordLayoutPlace& start,
                             const platform::office::WordLayoutPlace& follower);
