// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "rav.h"

int main(int argc, char** argv) { return ostrel::programEntry(argc, argv); }
