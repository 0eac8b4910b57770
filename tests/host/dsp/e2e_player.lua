ardour {
	["type"]    = "dsp",
	name        = "Tavlo E2E Player",
	category    = "Utility",
	license     = "MIT",
	author      = "ORVIK",
	description = [[Test fixture: plays a take that the session script put into shared memory at its timeline position, silence elsewhere. Stands in for a region on the track, which headless Ardour cannot import.]]
}

-- Shared memory: int 0 = sample count, int 1 = timeline sample of the first
-- sample, then the samples from HEADER on. Allocated once here, so that the
-- session script only ever writes into it and never resizes it under a
-- running process call.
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
	local rolling = Session:transport_rolling ()
	local pos = Session:transport_sample ()
	local src = shm:to_float (HEADER):array ()
	for c = 1, #outs do
		local o = outs[c]:array ()
		for i = 1, n_samples do
			local k = pos + i - 1 - start
			if rolling and k >= 0 and k < len then o[i] = src[k + 1] else o[i] = 0 end
		end
	end
end
