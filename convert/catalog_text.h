// Marks a text for the message catalog where it is defined: the conversion
// library hands constant English texts up, and the programs translate them
// where they are shown.
#ifndef CONVERT_CATALOG_TEXT_H
#define CONVERT_CATALOG_TEXT_H

#ifndef N_
#define N_(text) text
#endif

#endif
