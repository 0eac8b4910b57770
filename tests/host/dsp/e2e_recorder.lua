ardour {
	["type"]    = "dsp",
	name        = "Tavlo E2E Recorder",
	category    = "Utility",
	license     = "MIT",
	author      = "ORVIK",
	description = [[Test fixture: records its first input channel into shared memory by timeline position while the transport rolls, and passes the audio through.]]
}

-- Shared memory: int 0 = sample count to record, int 1 = timeline sample of
-- the first one, int 2 = samples recorded since the session script last reset
-- it, then the samples from HEADER on.
local HEADER = 4
local MAX_SECONDS = 30

function dsp_ioconfig () return { { audio_in = -1, audio_out = -1 } } end

function dsp_init (rate)
	self:shmem ():allocate (HEADER + math.ceil (rate * MAX_SECONDS))
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local shm = self:shmem ()
	local h = shm:to_int (0):array ()
	local len, start = h[1], h[2]
	if Session:transport_rolling () and len > 0 then
		local pos = Session:transport_sample ()
		local dst = shm:to_float (HEADER):array ()
		local x = ins[1]:array ()
		local got = 0
		for i = 1, n_samples do
			local k = pos + i - 1 - start
			if k >= 0 and k < len then
				dst[k + 1] = x[i]
				got = got + 1
			end
		end
		h[3] = h[3] + got
	end
	for c = 1, #outs do
		if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
	end
end
