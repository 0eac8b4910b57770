-- Drives headless Ardour (ardour7-lua) through one step of the end-to-end
-- alignment test; run_ardour_e2e.py runs the steps in fresh processes and does
-- everything outside the host (take files, the plug-in's state, measuring).
--
--   ardour7-lua tavlo_e2e.lua STEP SESSION_DIR RATE FORMAT PLUGIN WORK_DIR TAKE_START TAKE_LENGTH
--
-- create: a new session at RATE with the tracks "Lead" and "Double", the
--         plug-in on each (the Lead's first, so it is the first instance of
--         the process), and on the Double a player fixture before the
--         plug-in and a recorder fixture after it; rolls briefly and saves.
-- align, reopen: load the session, play WORK_DIR/double.f32 into the
--         Double's plug-in over the take's section, record what the plug-in
--         makes of it into WORK_DIR/out-STEP.f32 once the rendering is there
--         and steady, and save.
--
-- Ardour's teardown sometimes deadlocks, so the exit code means nothing: the
-- last line starting with "TAVLO-VERDICT" is the result.

local STEP, SESSION_DIR, RATE, FORMAT, PLUGIN, WORK_DIR, TAKE_START, TAKE_LENGTH =
    arg[1], arg[2], tonumber(arg[3]), arg[4], arg[5], arg[6], tonumber(arg[7]), tonumber(arg[8])
local SESSION_NAME = "tavlo-e2e"
local TRACKS = { "Lead", "Double" }
local PLAYER, RECORDER = "Tavlo E2E Player", "Tavlo E2E Recorder"
local HEADER = 4 -- ints before the samples in the fixtures' shared memory

local function fail(fmt, ...) error(string.format(fmt, ...), 0) end
local function log(fmt, ...) print("tavlo-e2e: " .. string.format(fmt, ...)) end
local function sleep_ms(ms) ARDOUR.LuaAPI.usleep(ms * 1000) end

local function wait_until(what, timeout_ms, pred)
    local waited = 0
    while not pred() do
        if waited >= timeout_ms then fail("timed out after %d ms waiting for %s", timeout_ms, what) end
        sleep_ms(20)
        waited = waited + 20
    end
end

local function start_engine()
    AudioEngine:set_backend("None (Dummy)", "", "")
    local name = AudioEngine:current_backend_name()
    if name ~= "None (Dummy)" and name ~= "Dummy" then
        fail("cannot select Ardour's dummy backend (got %q)", tostring(name))
    end
end

local function plugins_of(route)
    local found, i = {}, 0
    while true do
        local proc = route:nth_plugin(i)
        if proc:isnil() then break end
        found[#found + 1] = proc:to_insert()
        i = i + 1
    end
    return found
end

-- The track's plug-in chain by name, checked against what create builds.
local function chain(session, track)
    local route = session:route_by_name(track)
    if route:isnil() then fail("track %q is missing", track) end
    local names = {}
    for _, pi in ipairs(plugins_of(route)) do names[#names + 1] = pi:plugin(0):name() end
    local want = track == "Double" and { PLAYER, "ORVIK Tavlo", RECORDER } or { "ORVIK Tavlo" }
    if table.concat(names, " | ") ~= table.concat(want, " | ") then
        fail("%s: plug-in chain is [%s], expected [%s]", track, table.concat(names, " | "), table.concat(want, " | "))
    end
    local by_name = {}
    for _, pi in ipairs(plugins_of(route)) do
        if not pi:active() then fail("%s: %s is not active", track, pi:plugin(0):name()) end
        -- A replicated insert would make two plug-in instances, two session members.
        if pi:get_count() ~= 1 then fail("%s: %s runs %d instances", track, pi:plugin(0):name(), pi:get_count()) end
        by_name[pi:plugin(0):name()] = pi
    end
    return by_name
end

local function shmem_of(pi)
    local lp = pi:plugin(0):to_luaproc()
    if lp:isnil() then fail("%s is not a Lua processor", pi:plugin(0):name()) end
    return lp:shmem()
end

local function save(session)
    local rv = session:save_state("", false, false, false, false, false)
    if rv ~= 0 then fail("Session:save_state returned %d", rv) end
end

local function read_f32(path)
    local f = io.open(path, "rb")
    if not f then fail("cannot read %s", path) end
    local data = f:read("a")
    f:close()
    local out, n = {}, #data // 4
    local i = 0
    while i < n do
        local m = math.min(1024, n - i)
        local vals = { string.unpack("<" .. string.rep("f", m), data, i * 4 + 1) }
        for j = 1, m do out[i + j] = vals[j] end
        i = i + m
    end
    return out
end

local function write_f32(path, samples)
    local f = io.open(path, "wb")
    if not f then fail("cannot write %s", path) end
    local i, n = 0, #samples
    while i < n do
        local m = math.min(1024, n - i)
        f:write(string.pack("<" .. string.rep("f", m), table.unpack(samples, i + 1, i + m)))
        i = i + m
    end
    f:close()
end

-- Fully stopped, not just declicking: a locate requested while the transport
-- is still stopping is refused.
local function stop(session)
    session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the transport to stop", 10000, function() return session:transport_stopped() end)
end

-- Rolls from half a second before the section to a little after it, from a
-- stopped transport each time so that every pass starts from the same state.
local function roll_section(session)
    local from = math.max(0, TAKE_START - RATE // 2)
    local to = TAKE_START + TAKE_LENGTH + RATE // 4
    session:request_locate(from, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the locate to " .. from, 10000, function()
        return session:transport_sample() == from and not session:transport_rolling()
    end)
    session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the transport to roll", 10000, function() return session:transport_rolling() end)
    local seconds = (to - from) / RATE
    wait_until("the transport to pass the section", math.floor(seconds * 1000) + 20000,
               function() return session:transport_sample() >= to end)
    stop(session)
end

local function record_pass(session, rec)
    local h = rec:to_int(0):array()
    h[1] = 0
    local dst = rec:to_float(HEADER):array()
    for i = 1, TAKE_LENGTH do dst[i] = 0 end
    h[2] = TAKE_START
    h[3] = 0
    h[1] = TAKE_LENGTH
    roll_section(session)
    h[1] = 0
    if h[3] < TAKE_LENGTH then
        fail("the recorder saw %d of the section's %d samples (did the transport skip?)", h[3], TAKE_LENGTH)
    end
    local out = {}
    for i = 1, TAKE_LENGTH do out[i] = dst[i] end
    return out
end

local function energy(x)
    local e = 0.0
    for i = 1, #x do e = e + x[i] * x[i] end
    return e
end

local function difference(a, b)
    local e = 0.0
    for i = 1, #a do
        local d = a[i] - b[i]
        e = e + d * d
    end
    return e
end

-- The worker reads the takes back, analyses and aligns on its own schedule,
-- and the host cannot see when it is done. So roll until a pass differs
-- clearly from the raw input (a rendering is playing) and the next pass is
-- the same again (it is the final one), within a bounded number of passes.
local MAX_PASSES = 6

local function record_aligned(session, rec, raw)
    local raw_energy = energy(raw)
    local previous, changed_passes = nil, 0
    for pass = 1, MAX_PASSES do
        local out = record_pass(session, rec)
        local e = energy(out)
        local changed = difference(out, raw) / raw_energy
        log("pass %d: output energy %.4g of the input's %.4g, change from the input %.3f", pass, e, raw_energy, changed)
        if e < 0.01 * raw_energy then fail("pass %d: the Double's output over the section is (nearly) silent", pass) end
        if changed > 0.05 then
            changed_passes = changed_passes + 1
            if previous and difference(out, previous) <= 1e-6 * raw_energy then return out end
            previous = out
        else
            previous = nil
        end
    end
    if changed_passes == 0 then
        fail("in %d passes the Double's output stayed the raw double: no rendering played, "
             .. "or the rendering kept the take's timing", MAX_PASSES)
    end
    fail("in %d passes the Double's output never came out the same twice: the rendering kept changing", MAX_PASSES)
end

local function create()
    start_engine()
    local session = create_session(SESSION_DIR, SESSION_NAME, RATE)
    if not session then fail("create_session failed for %s", SESSION_DIR) end
    if session:nominal_sample_rate() ~= RATE then
        fail("the session runs at %d Hz, not %d", session:nominal_sample_rate(), RATE)
    end
    local ptype = FORMAT == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
    for _, track in ipairs(TRACKS) do
        local tl = session:new_audio_track(2, 2, nil, 1, track, ARDOUR.PresentationInfo.max_order,
                                           ARDOUR.TrackMode.Normal, true)
        if tl:size() ~= 1 then fail("could not create track %q", track) end
        local route = tl:front()
        local tavlo = ARDOUR.LuaAPI.new_plugin(session, PLUGIN, ptype, "")
        if tavlo:isnil() then fail("Ardour cannot instantiate %s plug-in %q", FORMAT, PLUGIN) end
        if route:add_processor_by_index(tavlo, 0, nil, true) ~= 0 then fail("cannot add the plug-in to %q", track) end
        if track == "Double" then
            local player = ARDOUR.LuaAPI.new_luaproc(session, PLAYER)
            local recorder = ARDOUR.LuaAPI.new_luaproc(session, RECORDER)
            if player:isnil() or recorder:isnil() then fail("the Lua fixtures are not in Ardour's script folder") end
            if route:add_processor_by_index(player, 0, nil, true) ~= 0 then fail("cannot add the player") end
            if route:add_processor_by_index(recorder, 2, nil, true) ~= 0 then fail("cannot add the recorder") end
        end
        chain(session, track)
    end
    -- A short roll lets the plug-ins see the host (track names reach a VST3
    -- this way) before the first save.
    session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    wait_until("the transport to roll", 10000, function() return session:transport_rolling() end)
    sleep_ms(500)
    stop(session)
    save(session)
end

local function play_and_record()
    start_engine()
    local session = load_session(SESSION_DIR, SESSION_NAME)
    if not session then fail("load_session failed for %s", SESSION_DIR) end
    if session:nominal_sample_rate() ~= RATE then
        fail("the reopened session runs at %d Hz, not %d", session:nominal_sample_rate(), RATE)
    end
    chain(session, "Lead")
    local double = chain(session, "Double")

    local raw = read_f32(WORK_DIR .. "/double.f32")
    if #raw ~= TAKE_LENGTH then fail("double.f32 has %d samples, expected %d", #raw, TAKE_LENGTH) end
    local play = shmem_of(double[PLAYER])
    local h = play:to_int(0):array()
    h[1] = 0
    local src = play:to_float(HEADER):array()
    for i = 1, #raw do src[i] = raw[i] end
    h[2] = TAKE_START
    h[1] = #raw

    local out = record_aligned(session, shmem_of(double[RECORDER]), raw)
    write_f32(WORK_DIR .. "/out-" .. STEP .. ".f32", out)
    -- Saving makes Ardour ask the running instances for their state: the
    -- driver checks what the plug-ins hold now, not the files just read.
    save(session)
end

local ok, err = pcall(function()
    if STEP == "create" then create()
    elseif STEP == "align" or STEP == "reopen" then play_and_record()
    else fail("unknown step %q", tostring(STEP)) end
end)
if ok then
    print("TAVLO-VERDICT PASS " .. STEP)
else
    print("TAVLO-VERDICT FAIL " .. STEP .. ": " .. tostring(err))
end
io.stdout:flush()
