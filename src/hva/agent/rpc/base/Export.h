// Symbols of librpc.so that the programs may call; everything else stays hidden.
#pragma once

#define ZORRPC_API __attribute__((visibility("default")))
