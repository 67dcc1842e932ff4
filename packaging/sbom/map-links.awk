# The libraries and objects a linker's map names, read by make-bills.sh and
# record-linked.sh alike: one line a map and PATH, FILENAME TAB PATH TAB how
# many of its members were taken (0 for an object, which is taken whole;
# "shared" for a shared library linked against, by its soname's file). The
# map names each member taken once, as ARCHIVE(MEMBER) at the start of a
# line, and each object and shared library in a LOAD line; its headings are
# in the linker's language.
match($0, /^\/[^ (]*\.a\(/) { count[FILENAME "\t" substr($0, 1, RLENGTH - 1)]++ }
/^LOAD \/.*\.o(bj)?$/ { count[FILENAME "\t" substr($0, 6)] += 0 }
/^LOAD \/.*\.so\.[0-9]+$/ { count[FILENAME "\t" substr($0, 6)] = "shared" }
END { for (key in count) print key "\t" count[key] }
