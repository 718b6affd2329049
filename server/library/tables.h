// Table definitions: the volume database's and the server's own.
#pragma once

// Volume database (".tdb/ls").
inline constexpr const char* kCreateVolCfg = "create table if not exists cfg (p text primary key, v text)";
// AUTOINCREMENT keeps row numbers from ever being reused, so the derived files and tc keys built
// from a row number cannot pass to a later row; f holds the path relative to the mount point, c
// the class letter and e the extension, as readFileRow in tfiles.cc reads them.
inline constexpr const char* kCreateFi =
    "create table if not exists fi (i integer primary key autoincrement, v int, f text, e text, s int, "
    "m int, b int, c text, k text, a text, r int default 0, p1 text, p2 text, p3 text, p4 text, p5 text, "
    "p6 text, p7 text, p8 text, p9 text, pa text, pb text, pc text, pd text, pe text, pf text, pg text, "
    "ph text, pi text, pj text, pk text, pl text, pm text, pn text, po text, pp text, j int default 0);";
// One row per relative path: a second insert of the same f fails unless it is an insert or
// replace.
inline constexpr const char* kCreateFiIndex = "create unique index if not exists fx on fi(f);";
inline constexpr const char* kCreateAa =
    "create table if not exists aa (i integer primary key autoincrement, a text, n text, f int default 0);";
// Records of the conversion cache: i is the "<row hex>-<tag>" key, t the lifetime class and a the
// time of last use in seconds; the writes in tcache.cc leave s at its default 0.
inline constexpr const char* kCreateTc =
    "create table if not exists tc (i text primary key, t int, a int, s int default 0);";

// The combined file table in vxTMPDB: the volume rows of every volume.
inline constexpr const char* kCreateCombinedFi =
    "create temp table fi (i int, v int, f text, e text, s int, m int, b int, c text, k text, a text, "
    "r int default 0, p1 text, p2 text, p3 text, p4 text, p5 text, p6 text, p7 text, p8 text, p9 text, "
    "pa text, pb text, pc text, pd text, pe text, pf text, pg text, ph text, pi text, pj text, pk text, "
    "pl text, pm text, pn text, po text, pp text, j int default 0);";

// The server database vxDB.
inline constexpr const char* kCreateVol = "create table if not exists vol (i integer primary key, m text);";
inline constexpr const char* kCreateMt = "create table if not exists mt (m text primary key, u int, p text);";
inline constexpr const char* kCreateSi =
    "create table if not exists si (i integer primary key autoincrement, t text, d text, s text, a text, "
    "n text, v int, c int, u int, q int default 0, f int default 0, m text, r text, o text, p text);";
// Without AUTOINCREMENT, SQLite may hand out the number of a deleted row again.
inline constexpr const char* kCreateSm = "create table if not exists sm (i integer primary key, c int, m text);";
inline constexpr const char* kCreatePls =
    "create table if not exists pls (i integer primary key autoincrement, n text, c int, m int, d text, "
    "l text, j int, t text, s text, q int, a text, k text default 'm', r int);";
inline constexpr const char* kCreateTx =
    "create table if not exists tx (s integer primary key autoincrement, t text unique, a int default 0, "
    "j int, d int);";
inline constexpr const char* kCreatePx =
    "create table if not exists px (s integer primary key autoincrement, t text unique, j int, q text, d int);";
// No key or unique column, so identical rows can be stored twice.
inline constexpr const char* kCreateAl = "create table if not exists al (j text, t text, d text);";
inline constexpr const char* kCreateIosd =
    "create table if not exists iosd (u text, d text, t text, m int, a int default 0);";
// A temp table, so it exists only in the connection that created it and vanishes when that
// connection closes.
inline constexpr const char* kCreateIosn =
    "create temp table if not exists iosn (i integer primary key autoincrement, t text, r text, f text, "
    "l text, n text, m text);";
