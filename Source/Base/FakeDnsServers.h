#pragma once
// The fake DNS servers of the daemon's start-up (-F given once or twice, else the preferences
// "FakePrimaryDns" and "FakeSecondaryDns"): when set, they replace the DNS servers that every PDP
// context publishes. The daemon's start-up fills them on the main thread before any other thread
// of the daemon exists; they are read-only afterwards. Null means absent; a text set from the
// command line points into the argument vector, one from preferences lives until the process ends.

extern const char* gFakePrimaryDns;
extern const char* gFakeSecondaryDns;
