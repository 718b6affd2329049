// The rows of the aggregate views (jaa, jaap) as JSON.
//
// Views and the columns of their statements' rows:
//   0 artists, 10 genres    name, albums, tracks, vol, art
//                           {"g","a":<albums>,"s":<tracks>,"aa"}
//   1, 2 albums             album, vol, art, year, artists ";"-joined, tracks, folder
//                           {"g","a","s","aa","y","d","v"}; "a" a string (1) or array (2)
//   7 albums by disc        as 1, then disc: {"g","a","s","aa","y","d","disc","v"}
//   8 albums by disc        as 7, written as view 2
//   3, 4 video series       series, "<vol>x<row>x<p1>x<s>x<ext>" ","-joined
//                           {"g","i":[<id>...],"d":<seconds>,"t":<longest id>}
//   5 albums of one artist  album, tracks, year, vol, art, genre, folder, disc
//                           {"a","s","y","aa","g","d","disc","v"}
//   6, 9 video folders      series, "<vol>x<row>x<p1>x<m>x<s>x<pl>x<ext>" ","-joined, folder, vol
//                           {"g","l":[{"i","m","d","c"}...],"d","v"}
#pragma once
#include <cstdint>

#include "sql.h"
#include "vxpkt.h"

class SelectionWriter;

// Writes the row the statement stands on as view `view`, with a "," before
// it unless count is 0; returns the new count of rows written (the same
// count when the row is skipped). Album art is looked up through `art` when
// given (it keeps one prepared look-up per volume), else volume by volume.
int putJAAItem(VXPKT* mp, const VXSQL& row, int view, int count, SelectionWriter* art = nullptr);
