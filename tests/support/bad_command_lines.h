#pragma once

#include <QStringList>
#include <vector>

namespace brenhollow::test {

// Command lines the companion refuses, and what it says of each.
struct BadLine
{
    const char* name;
    QStringList arguments;
    const char* says;
};

inline const std::vector<BadLine> kBadLines{
    {"no_command", {}, "no command"},
    {"unknown_command", {"erase", "ttyUSB0"}, "unknown command 'erase'"},
    {"read_without_port", {"read"}, "needs at least one PORT"},
    {"write_without_rate", {"write", "PORT", "--address", "5"}, "needs --rate"},
    {"write_without_address", {"write", "PORT", "--rate", "9600"}, "needs --address"},
    {"address_too_big",
     {"write", "PORT", "--address", "256", "--rate", "9600"},
     "0 to 255, not '256'"},
    {"address_negative", {"write", "PORT", "--address", "-1", "--rate", "9600"}, "not '-1'"},
    {"address_not_a_number", {"write", "PORT", "--address", "5a", "--rate", "9600"}, "not '5a'"},
    {"rate_not_listed", {"write", "PORT", "--address", "5", "--rate", "9601"}, "not '9601'"},
    {"rate_index", {"write", "PORT", "--address", "5", "--rate", "3"}, "not '3'"},
    {"address_on_read", {"read", "PORT", "--address", "5"}, "--address is for write only"},
    {"timeout_zero", {"read", "PORT", "--timeout", "0"}, "not '0'"},
    {"timeout_text", {"read", "PORT", "--timeout", "soon"}, "a number of seconds, not 'soon'"},
    {"timeout_past_a_day", {"read", "PORT", "--timeout", "86401"}, "at most 86400 seconds"},
    {"unknown_option", {"read", "PORT", "--fast"}, "unknown option '--fast'"},
    {"option_without_value", {"write", "PORT", "--rate"}, "--rate needs a value"},
    {"address_from_past_255",
     {"write", "PORT", "b", "--address-from", "255", "--rate", "9600"},
     "goes past 255 (the last would get 256)"},
    {"address_and_address_from",
     {"write", "PORT", "--address", "1", "--address-from", "2", "--rate", "9600"},
     "--address or --address-from, not both"},
    {"plan_with_ports", {"write", "PORT", "--plan", "x.csv"}, "takes its ports from the plan"},
    {"plan_with_rate", {"write", "--plan", "x.csv", "--rate", "9600"}, "the plan gives every"},
    {"plan_on_read", {"read", "PORT", "--plan", "x.csv"}, "--plan is for write and station"},
    {"rate_on_read", {"read", "PORT", "--rate", "9600"}, "--rate is for write and station"},
    {"ports_with_port", {"ports", "ttyUSB0"}, "takes no port"},
    // Qt would take the last one silently: a typo in a script must not pick an address.
    {"address_twice",
     {"write", "PORT", "--address", "5", "--address", "6", "--rate", "9600"},
     "--address is given twice"},
    {"flag_twice", {"read", "PORT", "--wait", "--wait"}, "--wait is given twice"},
    {"help_under_two_names", {"-h", "--help"}, "--help is given twice"},
    {"trace_twice", {"read", "PORT", "--trace", "--trace=x"}, "--trace is given twice"},
    {"trace_on_ports", {"ports", "--trace"}, "--trace is for read, write and station"},
    {"quiet_on_ports", {"ports", "--quiet"}, "--quiet is for read, write and station"},
    {"wait_on_ports", {"ports", "--wait"}, "--wait is for read and write"},
    {"trace_without_a_file", {"read", "PORT", "--trace="}, "--trace= needs a file name"},
    {"trace_time_alone", {"read", "PORT", "--trace-time", "wall"}, "goes with --trace"},
    {"server_without_port", {"read", "rfc2217://gateway"}, "needs a port number from 1 to 65535"},
    {"server_with_a_path",
     {"read", "tcp://gateway:4001/dev/ttyS0"},
     "must be rfc2217://HOST:PORT or tcp://HOST:PORT"},
    {"ipv6_without_brackets",
     {"read", "rfc2217://::1:4001"},
     "an IPv6 address goes in brackets: rfc2217://[::1]:4001"},
    {"station_without_port",
     {"station", "--address-from", "1", "--rate", "9600"},
     "needs the PORT"},
    {"station_on_two_ports",
     {"station", "a", "b", "--address-from", "1", "--rate", "9600"},
     "takes one PORT"},
    {"station_with_address",
     {"station", "PORT", "--address", "1", "--rate", "9600"},
     "--address-from N, not --address"},
    {"station_without_settings", {"station", "PORT"}, "needs --address-from N"},
    {"station_without_rate", {"station", "PORT", "--address-from", "1"}, "needs --rate"},
    {"station_plan_and_range",
     {"station", "PORT", "--plan", "x.csv", "--address-from", "1"},
     "the plan gives every setting"},
    {"station_with_wait",
     {"station", "PORT", "--address-from", "1", "--rate", "9600", "--wait"},
     "always waits"},
    {"count_zero",
     {"station", "PORT", "--address-from", "1", "--rate", "9600", "--count", "0"},
     "1 to 256, not '0'"},
    {"count_signed",
     {"station", "PORT", "--address-from", "1", "--rate", "9600", "--count", "+3"},
     "not '+3'"},
    {"count_on_write",
     {"write", "PORT", "--address", "1", "--rate", "9600", "--count", "2"},
     "--count is for station only"},
    {"journal_on_read", {"read", "PORT", "--journal", "j.csv"}, "--journal is for station only"},
    {"journal_without_file",
     {"station", "PORT", "--address-from", "1", "--rate", "9600", "--journal="},
     "--journal needs a file"},
    {"trace_time_unknown",
     {"read", "PORT", "--trace", "--trace-time", "utc"},
     "start or wall, not 'utc'"},
    // Written from its start, the trace would destroy what the run reads.
    {"trace_over_the_plan",
     {"write", "--plan", "cabinet.csv", "--trace=./cabinet.csv"},
     "--trace=./cabinet.csv is the plan (cabinet.csv): the trace would write over it"},
    {"trace_over_the_journal",
     {"station", "PORT", "--address-from", "1", "--rate", "9600", "--journal", "j.csv",
      "--trace=j.csv"},
     "--trace=j.csv is the journal (j.csv): the trace would write over it"},
};

} // namespace brenhollow::test
