// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "logical_build_tool/timezones.h"

#include <array>
#include <charconv>
#include <regex>
#include <string_view>

namespace ostrel::lbt {

namespace {

// Turns the workbook's text for a time zone into the PDU's numeric zone code. convertRegion tries
// three readings in turn: a plain number, a zone name, and a UTC offset anywhere in the text. The
// last two search kZones from the top, so its row order is part of the result. A text that fits
// none of them gives an empty optional, never an exception for the caller to catch.
// timezoneMappingTable hands out the same rows as owned strings.
struct ZoneEntry
{
    std::string_view offset;
    std::string_view name;
    std::string_view code;
};

// The PDU's own order: several rows stand ahead of rows with a smaller offset, and the
// first match wins, so the order must not be "fixed" by sorting.
constexpr std::array kZones = std::to_array<ZoneEntry>({
    {"(UTC-12:00)", "International Date Line West", "601"},
    {"(UTC+13:00)", "Samoa", "3902"},
    {"(UTC-10:00)", "Hawaii", "801"},
    {"(UTC-09:00)", "Alaska", "901"},
    {"(UTC-08:00)", "Baja California", "1001"},
    {"(UTC-08:00)", "Pacific Time (US & Canada)", "1002"},
    {"(UTC-07:00)", "Arizona", "1101"},
    {"(UTC-07:00)", "Chihuahua, La Paz, Mazatlan", "1102"},
    {"(UTC-07:00)", "Mountain Time (US & Canada)", "1103"},
    {"(UTC-06:00)", "Central America", "1201"},
    {"(UTC-06:00)", "Central Time (US & Canada)", "1202"},
    {"(UTC-06:00)", "Guadalajara, Mexico City, Monterrey", "1203"},
    {"(UTC-06:00)", "Saskatchewan", "1204"},
    {"(UTC-05:00)", "Bogota, Lima, Quito, Rio Branco", "1301"},
    {"(UTC-05:00)", "Eastern Time (US & Canada)", "1302"},
    {"(UTC-05:00)", "Indiana (East)", "1303"},
    {"(UTC-04:30)", "Caracas", "1401"},
    {"(UTC-04:00)", "Asuncion", "1501"},
    {"(UTC-04:00)", "Atlantic Time (Canada)", "1502"},
    {"(UTC-04:00)", "Cuiaba", "1503"},
    {"(UTC-04:00)", "Georgetown, La Paz, Manaus, San Juan", "1504"},
    {"(UTC-04:00)", "Santiago", "1505"},
    {"(UTC-03:30)", "Newfoundland", "1601"},
    {"(UTC-03:00)", "Brasilia", "1701"},
    {"(UTC-03:00)", "Buenos Aires", "1702"},
    {"(UTC-03:00)", "Cayenne, Fortaleza", "1703"},
    {"(UTC-03:00)", "Greenland", "1704"},
    {"(UTC-03:00)", "Montevideo", "1705"},
    {"(UTC-02:00)", "Mid-Atlantic", "1801"},
    {"(UTC-01:00)", "Azores", "1901"},
    {"(UTC-01:00)", "cape Verde Is.", "1902"},
    {"(UTC+00:00)", "Casablanca", "2001"},
    {"(UTC+00:00)", "Coordinated Universal Time", "2002"},
    {"(UTC+00:00)", "Dublin, Edinburgh, Lisbon, London", "2003"},
    {"(UTC+00:00)", "Monrovia, Reykjavik", "2004"},
    {"(UTC+01:00)", "Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna", "2101"},
    {"(UTC+01:00)", "Belgrade, Bratislava, Budapest, Ljubljana, Prague", "2102"},
    {"(UTC+01:00)", "Brussels, Copenhagen, Madrid, Paris", "2103"},
    {"(UTC+01:00)", "Sarajevo, Skopje, Warsaw, Zagreb", "2104"},
    {"(UTC+01:00)", "West Central Africa", "2105"},
    {"(UTC+01:00)", "Windhoek", "2106"},
    {"(UTC+02:00)", "Amman", "2201"},
    {"(UTC+02:00)", "Athens, Bucharest, Istanbul", "2202"},
    {"(UTC+02:00)", "Beirut", "2203"},
    {"(UTC+02:00)", "Cairo", "2204"},
    {"(UTC+02:00)", "E. Europe", "2205"},
    {"(UTC+02:00)", "Harare, Pretoria", "2206"},
    {"(UTC+02:00)", "Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius", "2207"},
    {"(UTC+02:00)", "Jerusalem", "2208"},
    {"(UTC+03:00)", "Baghdad", "2301"},
    {"(UTC+03:00)", "Kuwait, Riyadh", "2303"},
    {"(UTC+03:00)", "Nairobi", "2304"},
    {"(UTC+04:00)", "Moscow, St. Petersburg, Volgograd", "2503"},
    {"(UTC+04:00)", "TbiliSi", "2506"},
    {"(UTC+03:30)", "Tehran", "2401"},
    {"(UTC+04:00)", "Abu Dhabi, Muscat", "2501"},
    {"(UTC+04:00)", "Baku", "2502"},
    {"(UTC+04:00)", "Port Louis", "2504"},
    {"(UTC+04:00)", "Yerevan", "2507"},
    {"(UTC+04:30)", "Kabul", "2601"},
    {"(UTC+05:00)", "Islamabad, Karachi", "2701"},
    {"(UTC+05:00)", "Tashkent", "2702"},
    {"(UTC+05:30)", "Chennai, Kolkata, Mumbai, Delhi", "2801"},
    {"(UTC+05:30)", "Sri Jayawardenepura", "2802"},
    {"(UTC+05:45)", "Kathmandu", "2901"},
    {"(UTC+06:00)", "Ekaterinburg", "3002"},
    {"(UTC+06:00)", "Astana", "3001"},
    {"(UTC+07:00)", "Novosibirsk", "3202"},
    {"(UTC+06:30)", "Yangon (Rangoon)", "3101"},
    {"(UTC+07:00)", "Bangkok, Hanoi, Jakarta", "3201"},
    {"(UTC+08:00)", "Krasnoyarsk", "3302"},
    {"(UTC+08:00)", "Beijing, Chongqing, Hong Kong, Urumqi", "3301"},
    {"(UTC+08:00)", "Kuala Lumpur, Singapore", "3303"},
    {"(UTC+08:00)", "Perth", "3304"},
    {"(UTC+08:00)", "Taipei", "3305"},
    {"(UTC+08:00)", "Irkutsk", "3307"},
    {"(UTC+09:00)", "Osaka, Sapporo, Tokyo", "3401"},
    {"(UTC+09:00)", "Seoul", "3402"},
    {"(UTC+10:00)", "Yakutsk", "3605"},
    {"(UTC+09:30)", "Adelaide", "3501"},
    {"(UTC+09:30)", "Darwin", "3502"},
    {"(UTC+10:00)", "Brisbane", "3601"},
    {"(UTC+10:00)", "Canberra, Melbourne, Sydeny", "3602"},
    {"(UTC+10:00)", "Guam, Port Moresby", "3603"},
    {"(UTC+10:00)", "Hobart", "3604"},
    {"(UTC+11:00)", "Vladivostok", "3702"},
    {"(UTC+11:00)", "Solomon Is., New Caledonia", "3701"},
    {"(UTC+12:00)", "Auckland, Wellington", "3801"},
    {"(UTC+12:00)", "Fiji", "3803"},
    {"(UTC+12:00)", "Petropavlovsk-Kamchatsky - Old", "3804"},
    {"(UTC+13:00)", "Nuku'alofa", "3901"},
});

// Plain comparison accepts only 0 to 9 whatever the locale, and is defined for negative char
// values too.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text read as a number when it is nothing but decimal digits and fits an int.
std::optional<int> digitsValue(std::string_view text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The empty test must come first, since front() needs a character. The digit test turns away
    // "-5", which from_chars would accept. The error covers numbers too large for an int, and
    // `stop` short of the end covers trailing text such as "12a".
    if (text.empty() || !isDigit(text.front()) || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The optional is read without a check, so every code in kZones must be plain digits that fit an
// int.
int codeValue(const ZoneEntry& zone)
{
    return *digitsValue(zone.code);
}

// Takes the text before the first digit as the name and ignores the rest, so "Hawaii" and
// "Hawaii801" both give 801. The comparison is exact: a space left before the digits prevents a
// match. A zone name that itself held a digit could not be found this way.
std::optional<int> byName(std::string_view region)
{
    std::size_t end = 0;
    while (end < region.size() && !isDigit(region[end]))
        ++end;
    // Text that is empty or begins with a digit has no name part.
    if (end == 0)
        return std::nullopt;
    const std::string_view name = region.substr(0, end);
    for (const ZoneEntry& zone : kZones)
        if (zone.name == name)
            return codeValue(zone);
    return std::nullopt;
}

// Finds the first offset written with a sign and two digits on each side of the colon; "UTC+4:00"
// does not qualify. Zones that share an offset cannot be told apart here: "UTC+04:00" gives 2503,
// because that row stands ahead of the others with this offset.
std::optional<int> byOffset(const std::string& region)
{
    // Static, so the pattern is compiled once, at the first call.
    static const std::regex kOffset("UTC[+-][0-9]{2}:[0-9]{2}");
    std::smatch found;
    if (!std::regex_search(region, found, kOffset))
        return std::nullopt;
    const std::string piece = found.str();
    // The piece has no parentheses while the table's offsets do, hence a search inside the text
    // and not a comparison. A well-formed offset that no row has, such as "UTC-11:00", falls
    // through to the empty result.
    for (const ZoneEntry& zone : kZones)
        if (zone.offset.find(piece) != std::string_view::npos)
            return codeValue(zone);
    return std::nullopt;
}

} // namespace

// Keeps the order of kZones, so a reader of the table sees which row comes first for a shared
// offset. The codes stay texts here.
std::vector<TimezoneRow> timezoneMappingTable()
{
    std::vector<TimezoneRow> table;
    table.reserve(kZones.size());
    for (const ZoneEntry& zone : kZones)
        table.push_back({std::string(zone.offset), std::string(zone.name), std::string(zone.code)});
    return table;
}

// A plain number is returned as it stands, without a look into kZones, so "1202" gives 1202 and a
// number no row has passes as well. The name comes before the offset because it points to one row,
// while an offset gives only the first of its group. "(UTC-10:00) Hawaii" has "(UTC-" as its name
// part, which matches nothing, and so gets 801 through the offset.
std::optional<int> convertRegion(const std::string& region)
{
    if (const auto number = digitsValue(region))
        return number;
    if (const auto zone = byName(region))
        return zone;
    return byOffset(region);
}

} // namespace ostrel::lbt
