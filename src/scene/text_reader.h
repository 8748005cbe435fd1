// Reading the text of scene files: numbers (finite only), the three-number
// values, comments, blanks and tokens. The parser and the elements'
// setProperty code read through these; all but the number readers modify
// their argument.
#pragma once

#include <vector>

// Each number reader skips leading blanks, reads one number like the
// matching scanf conversion, advances `text` past it and returns false when
// no number starts there. Scene files hold finite numbers only: nan, inf and
// numbers beyond the range of the target type throw SyntaxError
// "Not a finite number: " with the number's text.
bool readDouble(const char*& text, double& result);
bool readFloat(const char*& text, float& result);
// Reads one number like "%lf" (readDouble, for setProperty code).
bool readFiniteDouble(const char*& text, double& result);
// Three blank-separated numbers; nothing is written unless all three were
// read.
bool read3Doubles(const char* text, double& d1, double& d2, double& d3);
bool read3Floats(const char* text, float& f1, float& f2, float& f3);

// Reads three numbers; '(' ')' ',' count as blanks. Throws SyntaxError
// "Expected three double values" when fewer than three are found, and
// "Not a finite number: " for nan, inf or a number beyond the double range.
void get3Doubles(char* expression, double& d1, double& d2, double& d3);
// Splits the first token off `s` into frontToken (capacity
// MAX_LINE_LENGTH + 1); false when there is none or nothing follows it.
bool getFrontToken(char* s, char* frontToken);
// Splits the last token off `s` into backToken (capacity MAX_LINE_LENGTH + 1);
// false when there is none or it is also the first.
bool getLastToken(char* s, char* backToken);
// Removes every blank and comma.
void stripPunctuation(char* s);

// The grouping characters of three-number values, '(' ')' ',', become blanks.
void blankOutGrouping(char* s);
// Cuts `line` at the first "//" or "#", whichever comes first; true when
// there was a comment.
bool cutComment(char* line);
// Removes blanks from both ends; returns the start of the trimmed text.
char* trim(char* line);
// Splits `s` in place at blanks into the maximal runs of other characters.
void tokenize(char* s, std::vector<char*>& tokens);
