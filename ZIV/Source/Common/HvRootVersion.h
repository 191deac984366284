#pragma once
// The version of the telephony client framework this daemon is built with: its name, a hyphen
// and the build number. Written in the header of the ZIV log.

const char* HvGetRootVersionString();
