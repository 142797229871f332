-- plclink.lua: Wireshark's view of plclink driver traces.
--
-- Reads the packets of `plctrace pcap` files and of plctrace's extcap
-- interface: one packet per trace line, handed here by name (link type 252,
-- exported PDU, dissector "plclink"). Each carries what plctrace worked out
-- of its line; this file shows it and computes nothing again, so Wireshark
-- and `plctrace summary` give the same figures.
--
-- The record: 'P' 'L' version kind, then fields of tag (2 bytes), length
-- (2 bytes), value; big-endian. Unknown tags are skipped. The packet's bytes
-- are outside input: every length is checked, and a record that is cut
-- short or garbled gives expert information, never a Lua error.
--
-- Copy it into Wireshark's personal Lua plugins folder (docs/wireshark.md).

-- Loaded once: Wireshark refuses a second protocol of the same name, which
-- `tshark -X lua_script:plclink.lua` would make with this file installed as
-- a plugin too (each script has globals of its own). The copy loaded first
-- serves.
local made, plclink = pcall(Proto, "plclink", "plclink driver call")
if not made then return end

local RECORD_VERSION = 1

local kinds = { [1] = "driver call", [2] = "damaged line", [3] = "note" }

-- What the host's results mean, by number (the library's result codes).
local results = {
    [-1] = "open failed", [0] = "success", [1] = "too long, or the release refused",
    [2] = "empty request, or the link not open", [3] = "no port, or the port outstanding",
    [6] = "the driver refused", [101] = "the resend was refused", [102] = "the refetch failed",
    [103] = "no answer within the wait", [104] = "the answer does not fit", [105] = "port busy",
    [107] = "bad port", [146] = "answer begins with 0xFF",
}

local F = {
    version = ProtoField.uint8("plclink.version", "Record version"),
    kind = ProtoField.uint8("plclink.kind", "Line", base.DEC, kinds),
    op = ProtoField.string("plclink.op", "Operation"),
    port = ProtoField.int32("plclink.port", "Port"),
    thread = ProtoField.int32("plclink.thread", "Thread"),
    result = ProtoField.int32("plclink.result", "Driver result"),
    result_meaning = ProtoField.string("plclink.result_meaning", "Result means"),
    calls = ProtoField.int64("plclink.calls", "Calls in this line"),
    span = ProtoField.relative_time("plclink.span", "Poll run, first to last call"),
    count = ProtoField.int32("plclink.count", "Count"),
    data = ProtoField.bytes("plclink.data", "Data", base.SPACE),
    duration = ProtoField.relative_time("plclink.duration", "Time in the driver"),
    timeout = ProtoField.int32("plclink.timeout", "Time-out (ms)"),
    name = ProtoField.string("plclink.name", "Driver name"),
    address = ProtoField.bytes("plclink.address", "Address", base.SPACE),
    opened_port = ProtoField.int32("plclink.opened_port", "Port opened"),
    line = ProtoField.int32("plclink.line", "Trace line"),
    run = ProtoField.int32("plclink.run", "Run"),
    since_load = ProtoField.relative_time("plclink.since_load", "Since the driver loaded"),
    exchange = ProtoField.int32("plclink.exchange", "Exchange"),
    host_outcome = ProtoField.int32("plclink.host_outcome", "Host's result", base.DEC, results),
    host_outcome_meaning = ProtoField.string("plclink.host_outcome_meaning", "Host's result means"),
    round_trip = ProtoField.relative_time("plclink.round_trip", "Round trip"),
    resend = ProtoField.bool("plclink.resend", "Resend"),
    late_discarded = ProtoField.bool("plclink.late_discarded", "Late answer thrown away"),
    request_frame = ProtoField.framenum("plclink.request_frame", "Request in frame", base.NONE, frametype.REQUEST),
    answer_frame = ProtoField.framenum("plclink.answer_frame", "Answer in frame", base.NONE, frametype.RESPONSE),
    refused = ProtoField.bool("plclink.refused", "Refused"),
    null_buffer = ProtoField.bool("plclink.null_buffer", "No buffer given"),
    why = ProtoField.string("plclink.why", "Why damaged"),
    text = ProtoField.string("plclink.text", "Text of the line"),
    host_call = ProtoField.string("plclink.host_call", "Library call"),
    host_outcome_other = ProtoField.int32("plclink.host_outcome_other", "Or the host's result"),
    late_of = ProtoField.int32("plclink.late_of", "Threw away the late answer of exchange"),
    lead = ProtoField.bool("plclink.lead", "Stands for its library call"),
    cut = ProtoField.bool("plclink.cut", "The trace ends inside it"),
    outcome_source = ProtoField.string("plclink.outcome_source", "Host's result read from"),
    stray = ProtoField.bool("plclink.stray", "Answer with no request outstanding"),
    writer = ProtoField.int32("plclink.writer", "Tap's file of the set"),
    file = ProtoField.string("plclink.file", "File"),
    damaged = ProtoField.bool("plclink.damaged", "Damaged"),
    host_got = ProtoField.bool("plclink.host_got", "The answer the host got"),
    exchange_counted = ProtoField.bool("plclink.exchange_counted", "Stands for an exchange the summary counts"),
    resend_attempted = ProtoField.bool("plclink.resend_attempted", "The receive tried the resend"),
    resend_refused = ProtoField.bool("plclink.resend_refused", "The driver refused the resend (101)"),
    thrown_away = ProtoField.bool("plclink.thrown_away", "Answer thrown away, never the host's"),
    earlier_answer = ProtoField.bool("plclink.earlier_answer", "The host got the answer of an earlier request"),
    earlier_request_frame = ProtoField.framenum("plclink.earlier_request_frame", "The earlier request, in frame",
        base.NONE, frametype.REQUEST),
    answered_later = ProtoField.bool("plclink.answered_later", "Its answer went to a later receive"),
    answered_in_frame = ProtoField.framenum("plclink.answered_in_frame", "Its answer collected in frame",
        base.NONE, frametype.RESPONSE),
    timed_out = ProtoField.bool("plclink.timed_out", "The wait ran out (103, or 101)"),
    entry = ProtoField.string("plclink.entry", "Library entry"),
    also_led = ProtoField.int32("plclink.also_led", "Stands for more library calls of the same outcome"),
    receive_entry = ProtoField.string("plclink.receive_entry", "Receive entry"),
}

-- tag -> field key, and how its value is read
local INT32, INT64, NS, FLAG, STRING, BYTES = 4, 8, "ns", 1, "s", "b"
local tags = {
    [1] = { "op", STRING }, [2] = { "port", INT32 }, [3] = { "thread", INT32 }, [4] = { "result", INT32 },
    [5] = { "result_meaning", STRING }, [6] = { "calls", INT64 }, [7] = { "span", NS }, [8] = { "count", INT32 },
    [9] = { "data", BYTES }, [10] = { "duration", NS }, [11] = { "timeout", INT32 }, [12] = { "name", STRING },
    [13] = { "address", BYTES }, [14] = { "opened_port", INT32 }, [15] = { "line", INT32 }, [16] = { "run", INT32 },
    [17] = { "since_load", NS }, [18] = { "exchange", INT32 }, [19] = { "host_outcome", INT32 },
    [20] = { "host_outcome_meaning", STRING }, [21] = { "round_trip", NS }, [22] = { "resend", FLAG },
    [23] = { "late_discarded", FLAG }, [24] = { "request_frame", INT32 }, [25] = { "answer_frame", INT32 },
    [26] = { "refused", FLAG }, [27] = { "null_buffer", FLAG }, [28] = { "why", STRING }, [29] = { "text", STRING },
    [31] = { "outcome_source", STRING }, [32] = { "stray", FLAG }, [33] = { "writer", INT32 },
    [34] = { "file", STRING }, [35] = { "host_call", STRING }, [36] = { "host_outcome_other", INT32 },
    [37] = { "late_of", INT32 }, [38] = { "lead", FLAG }, [39] = { "cut", FLAG }, [40] = { "host_got", FLAG },
    [41] = { "exchange_counted", FLAG }, [42] = { "resend_attempted", FLAG }, [43] = { "resend_refused", FLAG },
    [44] = { "thrown_away", FLAG }, [45] = { "earlier_answer", FLAG }, [46] = { "earlier_request_frame", INT32 },
    [47] = { "answered_later", FLAG }, [48] = { "answered_in_frame", INT32 }, [49] = { "timed_out", FLAG },
    [50] = { "entry", STRING }, [51] = { "receive_entry", STRING }, [52] = { "also_led", INT32 },
}

local E = {
    no_answer = ProtoExpert.new("plclink.expert.no_answer", "The wait ran out: no answer (103, or 101)",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    host_failed = ProtoExpert.new("plclink.expert.host_failed", "The host's call failed",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    resend = ProtoExpert.new("plclink.expert.resend", "Request sent again (resend)",
        expert.group.SEQUENCE, expert.severity.NOTE),
    refused = ProtoExpert.new("plclink.expert.refused", "The driver refused the call",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    answer_ff = ProtoExpert.new("plclink.expert.answer_ff", "Answer begins with 0xFF: the PLC reports an error (146)",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    late_discarded = ProtoExpert.new("plclink.expert.late_discarded", "Late answer thrown away",
        expert.group.SEQUENCE, expert.severity.WARN),
    earlier_answer = ProtoExpert.new("plclink.expert.earlier_answer",
        "The host got the answer of an earlier request, not of its own", expert.group.SEQUENCE,
        expert.severity.WARN),
    damaged = ProtoExpert.new("plclink.expert.damaged", "Damaged trace line",
        expert.group.MALFORMED, expert.severity.ERROR),
    malformed = ProtoExpert.new("plclink.expert.malformed", "Record not understood",
        expert.group.MALFORMED, expert.severity.ERROR),
    internal = ProtoExpert.new("plclink.expert.internal", "The dissector failed on this record",
        expert.group.MALFORMED, expert.severity.ERROR),
}

plclink.fields = {}
for _, field in pairs(F) do table.insert(plclink.fields, field) end
plclink.experts = {}
for _, e in pairs(E) do table.insert(plclink.experts, e) end

local function ns_time(range)
    local ns = range:uint64()
    return NSTime.new((ns / 1000000000):tonumber(), (ns % 1000000000):tonumber())
end

local function ms_text(nstime)
    if nstime == nil then return nil end
    return string.format("%.3f ms", nstime.secs * 1000 + nstime.nsecs / 1e6)
end

-- Reads the fields of a record into `v` (values) and `r` (ranges); the
-- problems found go to `problems`.
local function read_record(tvb, v, r, problems)
    local n = tvb:len()
    if n < 4 then
        table.insert(problems, "record of " .. n .. " bytes, shorter than its header")
        return false
    end
    if tvb(0, 1):uint() ~= 0x50 or tvb(1, 1):uint() ~= 0x4C then
        table.insert(problems, "not a plclink record (no \"PL\" at its start)")
        return false
    end
    v.version, r.version = tvb(2, 1):uint(), tvb(2, 1)
    v.kind, r.kind = tvb(3, 1):uint(), tvb(3, 1)
    if v.version ~= RECORD_VERSION then
        table.insert(problems, "record version " .. v.version .. ", this dissector reads " .. RECORD_VERSION)
        return false
    end
    local offset = 4
    while offset < n do
        if n - offset < 4 then
            table.insert(problems, "field header cut short at byte " .. offset)
            return false
        end
        local tag, length = tvb(offset, 2):uint(), tvb(offset + 2, 2):uint()
        if length > n - offset - 4 then
            table.insert(problems, "field " .. tag .. " of " .. length .. " bytes runs past the record's end")
            return false
        end
        local known = tags[tag]
        if known then
            local key, shape = known[1], known[2]
            local value_range = length > 0 and tvb(offset + 4, length) or tvb(offset, 4)
            local fixed = type(shape) == "number" and shape or (shape == NS and 8 or nil)
            if fixed and length ~= fixed then
                table.insert(problems, "field " .. key .. " of " .. length .. " bytes (" .. fixed .. " expected)")
            elseif v[key] ~= nil then
                table.insert(problems, "field " .. key .. " twice")
            else
                r[key] = value_range
                if shape == INT32 then
                    v[key] = value_range:int()
                elseif shape == INT64 then
                    v[key] = value_range:int64()
                elseif shape == NS then
                    v[key] = ns_time(value_range)
                elseif shape == FLAG then
                    v[key] = value_range:uint() ~= 0
                elseif shape == STRING then
                    v[key] = length > 0 and value_range:string(ENC_UTF_8) or ""
                else
                    v[key] = length > 0 and value_range:bytes() or ByteArray.new()
                end
            end
        end
        offset = offset + 4 + length
    end
    return true
end

local order = {
    "op", "port", "thread", "result", "result_meaning", "refused", "calls", "span", "count", "data", "null_buffer",
    "timeout", "name", "address", "opened_port", "stray", "late_of", "duration", "since_load", "file", "line", "writer",
    "run", "why", "text",
}
local host_order = {
    "host_call", "entry", "receive_entry", "host_outcome", "host_outcome_other", "host_outcome_meaning",
    "outcome_source", "cut", "lead", "also_led", "exchange_counted", "timed_out", "host_got", "round_trip", "resend",
    "resend_attempted", "resend_refused", "thrown_away", "late_discarded", "earlier_answer", "earlier_request_frame",
    "answered_later", "answered_in_frame", "request_frame", "answer_frame",
}
local frames = { request_frame = true, answer_frame = true, earlier_request_frame = true, answered_in_frame = true }

local function add_fields(tree, keys, v, r)
    for _, key in ipairs(keys) do
        local value = v[key]
        local no_frame = frames[key] and value == 0
        if value ~= nil and not no_frame then
            if key == "data" or key == "address" then
                -- bytes are shown from their range; an empty buffer as empty
                if value:len() > 0 then tree:add(F[key], r[key]) else tree:add(F[key], r[key], "") end
            else
                tree:add(F[key], r[key], value)
            end
        end
    end
end

local function hex_text(bytes, most)
    if bytes == nil then return "" end
    local n = bytes:len()
    local parts = {}
    for i = 0, math.min(n, most) - 1 do parts[#parts + 1] = string.format("%02X", bytes:get_index(i)) end
    local text = table.concat(parts, " ")
    if n > most then text = text .. " ... (" .. n .. " bytes)" end
    if n == 0 then text = "(empty)" end
    return text
end

local function is_send(op) return op ~= nil and op:sub(1, 8) == "Drv_Send" end

-- The Info column, in a PLC engineer's words.
local function info_text(v, frame)
    if v.kind == 2 then return "damaged line " .. (v.line or "?") .. ": " .. (v.why or "not understood") end
    if v.kind == 3 then return v.text or "note" end
    local op = v.op or "?"
    local port = v.port and ("port " .. v.port .. " ") or ""
    local outcome = ""
    if v.lead and v.cut then
        outcome = " -> cut short: the trace ends first"
    elseif v.lead and v.host_outcome ~= nil then
        if v.host_outcome == 0 or v.host_outcome == 146 then
            outcome = " -> answered" .. (v.answer_frame and (" in frame " .. v.answer_frame) or "")
            if v.host_outcome == 146 then outcome = outcome .. ", 0xFF (146)" end
        else
            outcome = " -> " .. (v.host_outcome_meaning or "failed") .. " (" .. v.host_outcome .. ")"
        end
    end
    if v.lead and v.late_discarded then outcome = outcome .. ", its late answer thrown away later" end
    if v.lead and v.answered_later then
        outcome = outcome .. ", its answer went to a later receive" ..
            (v.answered_in_frame and (" (frame " .. v.answered_in_frame .. ")") or "")
    end
    if is_send(op) then
        if v.refused then return port .. "request " .. hex_text(v.data, 12) .. " refused (" .. (v.result or "?") .. ")" end
        return port .. (v.resend and "resend " or "request ") .. hex_text(v.data, 12) .. outcome
    end
    if op == "Drv_Fetch" then
        if v.result == 0 and v.data ~= nil then
            local bytes = hex_text(v.data, 12)
            if v.late_of then return port .. "late answer of exchange " .. v.late_of .. " thrown away: " .. bytes end
            if v.thrown_away then return port .. "answer thrown away, never the host's: " .. bytes end
            local after = (v.round_trip and v.host_got) and (" after " .. ms_text(v.round_trip)) or ""
            local ff = (v.data:len() > 0 and v.data:get_index(0) == 0xFF) and ", 0xFF: the PLC reports an error" or ""
            local stray = v.stray and ", no request outstanding" or ""
            local earlier = ""
            if v.host_got and v.earlier_answer then
                earlier = ", the answer of an earlier request" ..
                    (v.earlier_request_frame and (" (frame " .. v.earlier_request_frame .. ")") or "") ..
                    ", not of this one"
            end
            return port .. "answer " .. bytes .. after .. ff .. stray .. earlier .. outcome
        end
        return port .. "fetch: " .. (v.result_meaning or "") .. outcome
    end
    if op == "Drv_Poll" then
        if v.calls ~= nil and v.calls > 1 then
            return port .. "waiting: " .. tostring(v.calls) .. " polls over " .. (ms_text(v.span) or "?") .. ", " ..
                (v.result_meaning or "") .. outcome
        end
        return port .. "poll: " .. (v.result_meaning or "") .. outcome
    end
    if op == "Drv_Check" then return port .. "check: " .. (v.result_meaning or "") .. outcome end
    if op == "Drv_Open" then return "open driver \"" .. (v.name or "") .. "\": " .. (v.result_meaning or "") end
    if op == "Drv_Open_Port" then
        return "open port" .. (v.opened_port and (" " .. v.opened_port) or "") .. ": " .. (v.result_meaning or "")
    end
    if op == "Drv_Release_Port" then return "release " .. (port:gsub(" $", "")) .. ": " .. (v.result_meaning or "") end
    if op == "Drv_Close" then return "close driver: " .. (v.result_meaning or "") end
    return port .. op .. ": " .. (v.result_meaning or "")
end

-- What the packet is, for the root line: the part it plays in its library call.
local function what_text(v)
    if v.kind == 2 then return "damaged trace line" end
    if v.kind == 3 then return "note of the trace" end
    local entry = v.entry and (" (" .. v.entry .. ")") or ""
    local of = v.exchange and (" of exchange " .. v.exchange) or ""
    if v.host_got then return "the answer the host got" .. of end
    if v.late_of or v.thrown_away then return "an answer thrown away" .. of end
    if v.resend then return "the resend" .. of end
    if is_send(v.op) and v.exchange then
        return (v.refused and "a refused request" or "the request") .. of .. entry
    end
    if v.exchange then return (v.op or "driver call") .. of end
    if v.host_call then return (v.op or "driver call") .. " of " .. v.host_call .. entry end
    return (v.op or "driver call") .. ", of no library call"
end

-- Source and destination: the host, or the PLC behind a port.
local function ends(v)
    if v.kind ~= 1 then return nil end
    local plc = v.port and ("PLC port " .. v.port) or (v.opened_port and ("PLC port " .. v.opened_port) or "driver")
    if v.op == "Drv_Fetch" and v.result == 0 and v.data ~= nil then return plc, "host" end
    return "host", plc
end

-- Statistics: what the host got per port and overall, the summary's
-- figures, gathered once per frame as the packets are first dissected.
local stats = {}

local function note_stats(v, number)
    if v.kind ~= 1 or stats[number] ~= nil then return end
    local port = v.port or v.opened_port
    if port == nil then return end
    local s = {
        port = port,
        counted = v.exchange_counted or false,
        led = 1 + (v.lead and v.also_led or 0),
        outcome = v.host_outcome,
        timed_out = v.timed_out or false,
        resend_attempted = v.resend_attempted or false,
        resend_refused = v.resend_refused or false,
        late = v.late_of ~= nil,
        earlier = (v.host_got and v.earlier_answer) or false,
        cut = (v.lead and v.cut) or false,
    }
    if v.host_got and v.round_trip then s.rt = v.round_trip.secs * 1000 + v.round_trip.nsecs / 1e6 end
    stats[number] = s
end

local function percentile(sorted, q)
    local n = #sorted
    if n == 0 then return nil end
    local k = math.ceil(q * n)
    if k < 1 then k = 1 end
    return sorted[math.min(k, n)]
end

local function median(sorted)
    local n = #sorted
    if n == 0 then return nil end
    if n % 2 == 1 then return sorted[(n + 1) / 2] end
    return (sorted[n / 2] + sorted[n / 2 + 1]) / 2
end

-- The figures as text: a block per port, then overall.
local function stats_text()
    local figures, order = {}, {}
    local function get(key)
        if figures[key] == nil then
            figures[key] = { exchanges = 0, answered = 0, ff = 0, timeouts = 0, r105 = 0, r101 = 0, r6 = 0,
                resends = 0, resends_refused = 0, late = 0, earlier = 0, cut = 0, rt = {} }
            if key ~= "overall" then table.insert(order, key) end
        end
        return figures[key]
    end
    get("overall")
    for _, s in pairs(stats) do
        for _, key in ipairs({ "overall", s.port }) do
            local f = get(key)
            local n = s.led
            if s.counted then
                f.exchanges = f.exchanges + n
                if (s.outcome == 0 or s.outcome == 146) and not s.earlier then f.answered = f.answered + n end
                if s.outcome == 146 then f.ff = f.ff + n end
                if s.outcome == 103 then f.timeouts = f.timeouts + n end
                if s.outcome == 105 then f.r105 = f.r105 + n end
                if s.outcome == 101 then f.r101 = f.r101 + n end
                if s.outcome == 6 then f.r6 = f.r6 + n end
            end
            if s.resend_attempted then f.resends = f.resends + n end
            if s.resend_refused then f.resends_refused = f.resends_refused + n end
            if s.late then f.late = f.late + 1 end
            if s.earlier then f.earlier = f.earlier + 1 end
            if s.cut then f.cut = f.cut + n end
            if s.rt then table.insert(f.rt, s.rt) end
        end
    end
    table.sort(order)
    table.insert(order, "overall")
    local lines = {}
    for _, key in ipairs(order) do
        local f = figures[key]
        table.sort(f.rt)
        lines[#lines + 1] = key == "overall" and "overall" or ("port " .. key)
        lines[#lines + 1] = string.format("  exchanges: %d  answered: %d (146: %d)  timeouts (103): %d", f.exchanges,
            f.answered, f.ff, f.timeouts)
        lines[#lines + 1] = string.format("  refused: 105 x%d, 101 x%d, 6 x%d  resends tried: %d (refused %d)", f.r105,
            f.r101, f.r6, f.resends, f.resends_refused)
        lines[#lines + 1] = string.format("  late answers thrown away: %d  answers of an earlier request: %d  cut short: %d",
            f.late, f.earlier, f.cut)
        if #f.rt > 0 then
            lines[#lines + 1] = string.format("  round trip: min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms",
                f.rt[1], median(f.rt), percentile(f.rt, 0.99), f.rt[#f.rt])
        end
    end
    return table.concat(lines, "\n")
end

-- Conversations and Endpoints: Wireshark builds them from the IPv4 and UDP
-- layers only, so each driver call also goes through the ip dissector as a
-- small IPv4/UDP header of its own: the host 10.0.0.1, the PLC behind port
-- N 10.1.x.y (N = 256 x + y), the port N as the UDP port on both ends. The
-- capture's name resolution block names them "host" and "PLC port N".
plclink.prefs.endpoints = Pref.bool("Conversations and Endpoints", true,
    "Give each driver call an IPv4/UDP layer of its own (host 10.0.0.1, the PLC behind port N 10.1.x.y), " ..
    "so that Statistics > Conversations and Endpoints show the host and the PLC ports")

local ip_dissector = Dissector.get("ip")

local function ends_layer(v, pinfo, tree)
    if v.kind ~= 1 then return end
    local port = v.port or v.opened_port
    if port == nil or port < 0 or port > 65535 then return end
    local host, plc = { 10, 0, 0, 1 }, { 10, 1, math.floor(port / 256), port % 256 }
    local src, dst = host, plc
    if v.op == "Drv_Fetch" and v.result == 0 and v.data ~= nil then src, dst = plc, host end
    local b = ByteArray.new()
    b:set_size(28)
    local header = { 0x45, 0, 0, 28, 0, 0, 0x40, 0, 64, 17, 0, 0 }
    for i, x in ipairs(header) do b:set_index(i - 1, x) end
    for i = 1, 4 do
        b:set_index(11 + i, src[i])
        b:set_index(15 + i, dst[i])
    end
    b:set_index(20, math.floor(port / 256)); b:set_index(21, port % 256)
    b:set_index(22, math.floor(port / 256)); b:set_index(23, port % 256)
    b:set_index(24, 0); b:set_index(25, 8); b:set_index(26, 0); b:set_index(27, 0)
    ip_dissector:call(b:tvb("host and PLC port"), pinfo, tree)
end

plclink.prefs.statistics = Pref.bool("Print the statistics at the end", false,
    "tshark: print the outcomes per port and the round trips after the last packet (-o plclink.statistics:TRUE)")

local function dissect(tvb, pinfo, root)
    local v, r, problems = {}, {}, {}
    local whole = read_record(tvb, v, r, problems)
    if r.version then root:add(F.version, r.version) end
    if r.kind then root:add(F.kind, r.kind) end
    if whole or r.kind then
        add_fields(root, order, v, r)
        local sub = root
        if v.exchange ~= nil then
            sub = root:add(F.exchange, r.exchange, v.exchange)
            local got = v.host_outcome and (": the host got " .. v.host_outcome) or (v.cut and ": cut short" or "")
            sub:set_text("Exchange " .. v.exchange .. got)
        end
        add_fields(sub, host_order, v, r)
    end
    for _, problem in ipairs(problems) do root:add_proto_expert_info(E.malformed, problem) end
    if not whole then
        root:add(F.damaged, tvb(0, math.min(tvb:len(), 4)), true)
        pinfo.cols.info = "plclink record not understood: " .. (problems[1] or "")
        return
    end

    -- Expert information: what an engineer looks for.
    if v.kind == 2 then
        root:add(F.damaged, r.kind, true)
        root:add_proto_expert_info(E.damaged, "Damaged trace line " .. (v.line or "?") .. ": " .. (v.why or ""))
    end
    if v.refused then
        root:add_proto_expert_info(E.refused, (v.op or "?") .. " refused: result " .. tostring(v.result))
    end
    if v.resend then root:add_proto_expert_info(E.resend) end
    if v.late_of then
        root:add_proto_expert_info(E.late_discarded, "Late answer of exchange " .. v.late_of .. " thrown away")
    end
    if v.lead and v.host_outcome ~= nil and v.host_outcome ~= 0 and v.host_outcome ~= 146 then
        local text = "Host got " .. v.host_outcome .. ": " .. (v.host_outcome_meaning or "")
        root:add_proto_expert_info(v.timed_out and E.no_answer or E.host_failed, text)
    end
    -- 0xFF only where the host saw 146: a thrown-away answer never reached it.
    if v.host_got and v.host_outcome == 146 then root:add_proto_expert_info(E.answer_ff) end
    if v.host_got and v.earlier_answer then
        root:add_proto_expert_info(E.earlier_answer, "The host got the answer of an earlier request" ..
            (v.earlier_request_frame and (" (frame " .. v.earlier_request_frame .. ")") or ""))
    end
    if plclink.prefs.endpoints then ends_layer(v, pinfo, root) end
    local info = info_text(v, pinfo.number)
    pinfo.cols.info = info
    note_stats(v, pinfo.number)
    root:set_text("plclink: " .. what_text(v) .. ": " .. info)
    local from, to = ends(v)
    if from then
        pinfo.cols.src = from
        pinfo.cols.dst = to
    end
    pinfo.cols.protocol = "plclink"
end

function plclink.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "plclink"
    local root = tree:add(plclink, tvb(), "plclink")
    local ok, err = pcall(dissect, tvb, pinfo, root)
    if not ok then
        root:add_proto_expert_info(E.internal, "The dissector failed on this record: " .. tostring(err))
        pinfo.cols.info = "plclink record not understood"
    end
    return tvb:len()
end

-- Statistics > plclink: a window with the figures of the packets read.
if gui_enabled() then
    register_menu("plclink/Outcomes per port and round trips", function()
        local window = TextWindow.new("plclink: outcomes per port and round trips")
        window:set(stats_text())
    end, MENU_STAT_GENERIC)
end

-- tshark: the same figures after the last packet, when asked.
local stats_tap = Listener.new("frame", "plclink")
function stats_tap.draw()
    if plclink.prefs.statistics then print(stats_text()) end
end
function stats_tap.reset() end
