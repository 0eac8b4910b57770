-- Drives headless Ardour (ardour7-lua) through one half of a save and reopen
-- round trip of ORVIK Tavlo.
--
--   ardour7-lua tavlo_session.lua create SESSION_DIR FORMAT PLUGIN EXPECT_FILE
--   ardour7-lua tavlo_session.lua reopen SESSION_DIR FORMAT PLUGIN EXPECT_FILE
--
-- "create" makes a session with two tracks, inserts the plug-in on each, rolls,
-- changes parameters, saves and writes what it saw (identities and values as
-- stored by the plug-in) to EXPECT_FILE. "reopen" loads that session in a new
-- process, rolls, saves again (so Ardour asks the restored plug-ins for their
-- state) and compares with EXPECT_FILE.
--
-- Ardour's teardown sometimes deadlocks, so the exit code means nothing: the
-- last line starting with "TAVLO-VERDICT" is the result, and the driver kills
-- the process once it has printed it.

local MODE, SESSION_DIR, FORMAT, PLUGIN, EXPECT_FILE = arg[1], arg[2], arg[3], arg[4], arg[5]
local SESSION_NAME = "tavlo-host"
local TRACKS = { "Tavlo A", "Tavlo B" }

-- What "create" changes. Track B gets a change of its own so that a restore
-- that swapped or merged the two states would show.
local CHANGES = {
    { track = "Tavlo A", param = "tightness", value = 42.5 },
    { track = "Tavlo A", param = "mix",       value = 80.0 },
    { track = "Tavlo B", param = "output",    value = -6.0 },
}
-- Values nobody sets: defaults that must not pick up the other track's
-- changes, and the roles the shared session hands out (the first instance in
-- the process is the Lead, the next a Double).
local UNTOUCHED = {
    { track = "Tavlo A", param = "output",    value = 0.0 },
    { track = "Tavlo A", param = "role",      value = 0.0 },
    { track = "Tavlo B", param = "tightness", value = 100.0 },
    { track = "Tavlo B", param = "mix",       value = 100.0 },
    { track = "Tavlo B", param = "role",      value = 1.0 },
}
-- Plain ranges, for Ardour's VST3 controls, which take and show normalised
-- values.
local RANGES = {
    tightness = { 0, 100 }, mix = { 0, 100 }, output = { -24, 24 }, role = { 0, 4 },
}

local TOLERANCE = 1e-3

local function fail(fmt, ...) error(string.format(fmt, ...), 0) end
local function log(fmt, ...) print("tavlo-host: " .. string.format(fmt, ...)) end

local function sleep_ms(ms) ARDOUR.LuaAPI.usleep(ms * 1000) end

local function wait_until(what, timeout_ms, pred)
    local waited = 0
    while not pred() do
        if waited >= timeout_ms then fail("timed out after %d ms waiting for %s", timeout_ms, what) end
        sleep_ms(50)
        waited = waited + 50
    end
end

local function read_file(path)
    local f = io.open(path, "rb")
    if not f then return nil end
    local data = f:read("a")
    f:close()
    return data
end

--------------------------------------------------------------------------------
-- The plug-in's saved state, as the host stored it.

-- JUCE's MemoryBlock::toBase64Encoding, as JUCE's LV2 wrapper stores state:
-- "<byte count>.<6-bit digits>", its own alphabet, bits taken least
-- significant first.
local JUCE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
local function juce_base64_decode(text)
    local size, digits = text:match("^(%d+)%.(.*)$")
    if not size then return nil end
    local lookup = {}
    for i = 1, #JUCE64 do lookup[JUCE64:byte(i)] = i - 1 end
    local out, acc, nbits = {}, 0, 0
    for i = 1, #digits do
        local v = lookup[digits:byte(i)]
        if not v then return nil end
        acc = acc | (v << nbits)
        nbits = nbits + 6
        while nbits >= 8 do
            out[#out + 1] = string.char(acc & 0xff)
            acc = acc >> 8
            nbits = nbits - 8
        end
    end
    local bytes = table.concat(out)
    if #bytes < tonumber(size) then return nil end
    return bytes:sub(1, tonumber(size))
end

-- Standard base64, as Ardour stores VST3 state.
local B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64_decode(text)
    local lookup = {}
    for i = 1, #B64 do lookup[B64:byte(i)] = i - 1 end
    local out, bits, nbits = {}, 0, 0
    for i = 1, #text do
        local v = lookup[text:byte(i)]
        if v then
            bits = ((bits << 6) | v) & 0xffffff
            nbits = nbits + 6
            if nbits >= 8 then
                nbits = nbits - 8
                out[#out + 1] = string.char((bits >> nbits) & 0xff)
            end
        end
    end
    return table.concat(out)
end

local function xml_unescape(s)
    return (s:gsub("&quot;", '"'):gsub("&apos;", "'"):gsub("&lt;", "<"):gsub("&gt;", ">"):gsub("&amp;", "&"))
end

local function attributes(tag_text)
    local attrs = {}
    for k, v in tag_text:gmatch('([%w_:%-]+)="([^"]*)"') do attrs[k] = xml_unescape(v) end
    return attrs
end

-- JUCE's copyXmlToBinary framing: "VC2!", 32-bit little-endian length, the
-- XML text, a zero byte.
local function unframe(blob, where)
    if #blob < 9 then fail("%s: state blob has only %d bytes", where, #blob) end
    if blob:sub(1, 4) ~= "VC2!" then fail("%s: state blob does not start with the XML magic", where) end
    local len = string.unpack("<I4", blob, 5)
    if len <= 0 or 8 + len > #blob then fail("%s: state blob length %d does not fit its %d bytes", where, len, #blob) end
    return blob:sub(9, 8 + len)
end

local function parse_tavlo_state(xml, where)
    local root = xml:match("<ORVIKTavloState(%s[^>]*)>") or xml:match("<ORVIKTavloState(%s[^>]*)/>")
    if not root then fail("%s: no ORVIKTavloState root in the saved state: %s", where, xml:sub(1, 200)) end
    local attrs = attributes(root)
    local state = { uuid = attrs.uuid, trackName = attrs.trackName, hasTake = attrs.hasTake,
                    takeStart = attrs.takeStart, params = {} }
    for tag in xml:gmatch("<PARAM(%s[^>]*)/?>") do
        local a = attributes(tag)
        if a.id then state.params[a.id] = tonumber(a.value) end
    end
    return state
end

-- The <Route> element of a track in the saved session file.
local function route_xml(session_xml, track)
    local pattern = '<Route [^>]-name="' .. track:gsub("%p", "%%%0") .. '"'
    local s = session_xml:find(pattern)
    if not s then fail("track %q is missing from the saved session file", track) end
    local e = session_xml:find("</Route>", s, true)
    return session_xml:sub(s, e)
end

-- LV2: Ardour keeps each instance's LV2 state in plugins/<insert id>/<state dir>/,
-- with the plug-in's blob as a base64 string in state.ttl.
local function lv2_state(session_xml, track)
    local route = route_xml(session_xml, track)
    local proc_tag, body = route:match('(<Processor [^>]-type="lv2"[^>]->)(.-)</Processor>')
    if not proc_tag then fail("%s: no LV2 processor in the saved session file", track) end
    local lv2 = body:match("<lv2(%s[^>]*)>") or body:match("<lv2(%s[^>]*)/>")
    if not lv2 then fail("%s: the LV2 processor has no <lv2> node", track) end
    local state_dir = attributes(lv2)["state-dir"]
    if not state_dir then fail("%s: the plug-in state was not saved (no state-dir)", track) end
    local id = attributes(proc_tag).id
    local ttl_path = SESSION_DIR .. "/plugins/" .. id .. "/" .. state_dir .. "/state.ttl"
    local ttl = read_file(ttl_path)
    if not ttl then fail("%s: cannot read %s", track, ttl_path) end
    return ttl, ttl_path
end

local function tavlo_xml_from_ttl(ttl, where)
    local literal = ttl:match('<https://orvik%.audio/plugins/tavlo:StateString>%s+"([^"]*)"')
    if not literal then fail("%s: no StateString in the LV2 state file", where) end
    local blob = juce_base64_decode(literal)
    if not blob then fail("%s: the StateString is not JUCE base64: %.80s", where, literal) end
    return unframe(blob, where)
end

-- VST3: Ardour keeps the state base64-encoded in the session file.
local function vst3_state_xml(session_xml, track)
    local route = route_xml(session_xml, track)
    local body = route:match('<Processor [^>]-type="vst3"[^>]->(.-)</Processor>')
    if not body then fail("%s: no VST3 processor in the saved session file", track) end
    local chunk = body:match("<chunk>([^<]*)</chunk>")
    if not chunk then fail("%s: the VST3 processor has no state chunk", track) end
    -- A VST3 preset stream: header, then the component state, which is the
    -- plug-in's blob.
    local data = base64_decode(chunk)
    local at = data:find("VC2!", 1, true)
    if not at then fail("%s: no plug-in state in the VST3 chunk", track) end
    return unframe(data:sub(at), track .. " (VST3 state)")
end

local function saved_states(snapshot)
    local path = SESSION_DIR .. "/" .. snapshot .. ".ardour"
    local session_xml = read_file(path)
    if not session_xml then fail("cannot read the saved session %s", path) end
    local states = {}
    for _, track in ipairs(TRACKS) do
        local xml
        if FORMAT == "LV2" then
            local ttl, where = lv2_state(session_xml, track)
            xml = tavlo_xml_from_ttl(ttl, where)
        else
            xml = vst3_state_xml(session_xml, track)
        end
        states[track] = parse_tavlo_state(xml, track)
    end
    return states
end

--------------------------------------------------------------------------------
-- The host side.

local function new_tavlo(session)
    local ptype = FORMAT == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
    local p = ARDOUR.LuaAPI.new_plugin(session, PLUGIN, ptype, "")
    if p:isnil() then fail("Ardour cannot instantiate %s plug-in %q (is the bundle on the search path?)", FORMAT, PLUGIN) end
    return p
end

-- Every Tavlo insert of a track, in order.
local function tavlo_inserts(route)
    local found, i = {}, 0
    while true do
        local proc = route:nth_plugin(i)
        if proc:isnil() then break end
        local pi = proc:to_insert()
        if not pi:isnil() and pi:plugin(0):name() == "ORVIK Tavlo" then found[#found + 1] = pi end
        i = i + 1
    end
    return found
end

local function the_insert(session, track)
    local route = session:route_by_name(track)
    if route:isnil() then fail("track %q does not exist", track) end
    local inserts = tavlo_inserts(route)
    if #inserts ~= 1 then fail("track %q has %d ORVIK Tavlo inserts, expected 1", track, #inserts) end
    local pi = inserts[1]
    if not pi:active() then fail("the ORVIK Tavlo insert on %q is not active", track) end
    -- More than one instance would mean Ardour replicated the plug-in to fit
    -- the track's channels, and each copy would be its own session member.
    if pi:get_count() ~= 1 then fail("%q runs %d plug-in instances, expected 1", track, pi:get_count()) end
    return pi
end

-- The automation control the host offers for a parameter: JUCE's LV2 shows
-- its parameters as patch properties named "property-<URI>:<id>", the VST3 as
-- controls named after the parameter's name (which equals the ID here).
local function param_control(pi, param)
    local auto = pi:to_automatable()
    local seen = {}
    for p in auto:all_automatable_params():iter() do
        local ac = auto:automation_control(p, false)
        if not ac:isnil() then
            local name = ac:name()
            seen[#seen + 1] = name
            if name:sub(-#param - 1) == ":" .. param or name:lower() == param then return ac end
        end
    end
    fail("no host control for %q on the insert (controls: %s)", param, table.concat(seen, ", "))
end

local function roll(session, ms)
    local start = session:transport_sample()
    session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the transport to roll", 10000, function() return session:transport_rolling() end)
    sleep_ms(ms)
    local now = session:transport_sample()
    session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the transport to stop", 10000, function() return not session:transport_rolling() end)
    if now <= start then fail("the transport did not move while rolling (%d -> %d)", start, now) end
    log("rolled from sample %d to %d", start, now)
end

local function save(session)
    local rv = session:save_state("", false, false, false, false, false)
    if rv ~= 0 then fail("Session:save_state returned %d", rv) end
end

local function host_value(param, plain)
    if FORMAT ~= "VST3" then return plain end
    local r = RANGES[param]
    return (plain - r[1]) / (r[2] - r[1])
end

local function check_value(what, got, want)
    if got == nil then fail("%s: missing, expected %g", what, want) end
    if math.abs(got - want) > TOLERANCE then fail("%s is %g, expected %g", what, got, want) end
end

local function check_states(states, before)
    for _, track in ipairs(TRACKS) do
        local st = states[track]
        if not (st.uuid and #st.uuid == 32 and st.uuid:match("^[0-9a-f]+$")) then
            fail("%s: saved uuid %q is not 32 lower-case hexadecimal digits", track, tostring(st.uuid))
        end
        if st.hasTake ~= "0" then fail("%s: hasTake is %q without any capture", track, tostring(st.hasTake)) end
        if st.takeStart ~= "0" then fail("%s: takeStart is %q without any capture", track, tostring(st.takeStart)) end
        if not st.trackName or st.trackName == "" then fail("%s: saved an empty trackName", track) end
        -- Ardour tells a VST3 the track's name; it has no way to tell an LV2.
        if FORMAT == "VST3" and st.trackName ~= track then
            fail("%s: the plug-in saved trackName %q, not the host's track name", track, st.trackName)
        end
        if before then
            if st.uuid ~= before[track].uuid then
                fail("%s: uuid after reopening is %s, before it was %s", track, st.uuid, before[track].uuid)
            end
            if st.trackName ~= before[track].trackName then
                fail("%s: trackName after reopening is %q, before it was %q", track, st.trackName, before[track].trackName)
            end
        end
    end
    if states[TRACKS[1]].uuid == states[TRACKS[2]].uuid then
        fail("both instances saved the same uuid %s", states[TRACKS[1]].uuid)
    end
    for _, list in ipairs({ CHANGES, UNTOUCHED }) do
        for _, c in ipairs(list) do
            check_value(string.format("%s: saved %s", c.track, c.param), states[c.track].params[c.param], c.value)
        end
    end
end

-- VST3 parameters are real control ports, so the host's own view of them must
-- survive the round trip too (JUCE's LV2 properties read 0 in Ardour 7 after a
-- reload, so there only the plug-in's state counts).
local function check_host_controls(session)
    for _, list in ipairs({ CHANGES, UNTOUCHED }) do
        for _, c in ipairs(list) do
            local ac = param_control(the_insert(session, c.track), c.param)
            check_value(string.format("%s: host control %s (normalised)", c.track, c.param),
                        ac:get_value(), host_value(c.param, c.value))
        end
    end
end

--------------------------------------------------------------------------------

-- What the reopening process compares with: one line per track,
-- "track<TAB>uuid<TAB>trackName".
local function write_expect(states)
    local f = io.open(EXPECT_FILE, "w")
    if not f then fail("cannot write %s", EXPECT_FILE) end
    for _, track in ipairs(TRACKS) do
        f:write(track, "\t", states[track].uuid, "\t", states[track].trackName, "\n")
    end
    f:close()
end

local function read_expect()
    local text = read_file(EXPECT_FILE)
    if not text then fail("cannot read %s (did the create step pass?)", EXPECT_FILE) end
    local before = {}
    for track, uuid, name in text:gmatch("([^\t\n]+)\t([^\t\n]+)\t([^\n]*)\n") do
        before[track] = { uuid = uuid, trackName = name }
    end
    for _, track in ipairs(TRACKS) do
        if not before[track] then fail("%s has no line for %q", EXPECT_FILE, track) end
    end
    return before
end

local function start_engine()
    AudioEngine:set_backend("None (Dummy)", "", "")
    if AudioEngine:current_backend_name() ~= "None (Dummy)" and AudioEngine:current_backend_name() ~= "Dummy" then
        fail("cannot select Ardour's dummy backend (got %q)", tostring(AudioEngine:current_backend_name()))
    end
end

-- Saves until the saved state passes check_states. Parameter changes reach a
-- plug-in through its process calls, so on a loaded machine the first save
-- may come before the last change; a change that never arrives still fails,
-- with the last mismatch.
local function save_until_checked(session, before, timeout_ms)
    local waited = 0
    while true do
        save(session)
        local states = saved_states(SESSION_NAME)
        local ok, err = pcall(check_states, states, before)
        if ok then return states end
        if waited >= timeout_ms then fail("%s", err) end
        sleep_ms(250)
        waited = waited + 250
    end
end

local function create()
    start_engine()
    local session = create_session(SESSION_DIR, SESSION_NAME, 48000)
    if not session then fail("create_session failed for %s", SESSION_DIR) end
    for _, track in ipairs(TRACKS) do
        local tl = session:new_audio_track(2, 2, nil, 1, track, ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true)
        if tl:size() ~= 1 then fail("could not create track %q", track) end
        local route = tl:front()
        if route:name() ~= track then fail("Ardour named the new track %q, not %q", route:name(), track) end
        if route:add_processor_by_index(new_tavlo(session), 0, nil, true) ~= 0 then
            fail("cannot add the plug-in to %q", track)
        end
        the_insert(session, track)
    end
    roll(session, 1000)
    for _, c in ipairs(CHANGES) do
        local ac = param_control(the_insert(session, c.track), c.param)
        ac:set_value(host_value(c.param, c.value), PBD.GroupControlDisposition.NoGroup)
    end
    local states = save_until_checked(session, nil, 5000)
    write_expect(states)
    for _, track in ipairs(TRACKS) do
        log("%s: uuid %s, trackName %q", track, states[track].uuid, states[track].trackName)
    end
end

local function reopen()
    local before = read_expect()
    start_engine()
    local session = load_session(SESSION_DIR, SESSION_NAME)
    if not session then fail("load_session failed for %s", SESSION_DIR) end
    for _, track in ipairs(TRACKS) do the_insert(session, track) end
    roll(session, 500)
    if FORMAT == "VST3" then check_host_controls(session) end
    -- Saving again makes Ardour ask the restored instances for their state, so
    -- what is checked is what the plug-ins hold now, not the files just read.
    save(session)
    check_states(saved_states(SESSION_NAME), before)
end

local ok, err = pcall(function()
    if MODE == "create" then create()
    elseif MODE == "reopen" then reopen()
    else fail("unknown mode %q", tostring(MODE)) end
end)
if ok then
    print("TAVLO-VERDICT PASS " .. MODE)
else
    print("TAVLO-VERDICT FAIL " .. MODE .. ": " .. tostring(err))
end
io.stdout:flush()
