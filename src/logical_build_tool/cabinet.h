// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// One PDU's column of the workbook: section -> subsection -> attribute -> value text,
// each level in the order of first appearance in the file. Storing under a name that is
// already there replaces the value and keeps its place.
#pragma once

#include <nlohmann/ordered_map.hpp>

#include <string>

namespace ostrel::lbt {

using Attributes = nlohmann::ordered_map<std::string, std::string>;
using Section = nlohmann::ordered_map<std::string, Attributes>;
using Cabinet = nlohmann::ordered_map<std::string, Section>;

} // namespace ostrel::lbt
