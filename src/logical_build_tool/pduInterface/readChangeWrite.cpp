// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/pduInterface/readChangeWrite.h"

#include "ostrel/clients/transportErrors.h"

namespace ostrel::lbt {

void putCookie(ostrelJsonInterface& json, JsonValue& object)
{
    if (!json.cookie())
        throw std::logic_error("a configuration write needs a login to " + json.ipAddr());
    if (!object.is_object())
        throw ProtocolError("the settings page of " + json.ipAddr() + " gave no JSON object");
    object["cookie"] = *json.cookie();
}

void reportUnknownKey(ostrelJsonInterface& json, const std::string& name)
{
    json.printMessage("Unknown key " + name);
}

int readChangeWrite(ostrelJsonInterface& json, const char* operation, const std::string& key,
                    const std::string& requestFields, const std::function<void(JsonValue&)>& change)
{
    const auto& pages = json.operateTable().at(key);
    Result<JsonValue> read = json.getJsonData(pages[ostrelJsonInterface::GET], requestFields);
    if (read.status != 0) {
        json.printMessage(std::string(operation) + ": Get the data returned an error");
        return -1;
    }
    if (!read.value.is_object())
        throw ProtocolError("the settings page of " + json.ipAddr() + " gave no JSON object");
    change(read.value);
    putCookie(json, read.value);
    if (json.sendJsonData(pages[ostrelJsonInterface::SET], read.value) != 0) {
        json.printMessage(std::string(operation) + ": Set the data returned an error");
        return -1;
    }
    return 0;
}

} // namespace ostrel::lbt
