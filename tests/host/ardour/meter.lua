ardour {
	["type"] = "dsp",
	name = "vkr test meter",
	category = "Utility",
	license = "MIT",
	author = "vkr",
	description = [[RMS of each of two channels over consecutive one-second windows, and a count of samples that are not finite; the audio passes unchanged]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return {
		{ ["type"] = "output", name = "Left RMS", min = 0, max = 1000 },
		{ ["type"] = "output", name = "Right RMS", min = 0, max = 1000 },
		{ ["type"] = "output", name = "Windows", min = 0, max = 1e9 },
		{ ["type"] = "output", name = "Not finite", min = 0, max = 1e9 },
	}
end

local window = 48000
local count = 0
local sums = { 0, 0 }
local windows = 0
local bad = 0

function dsp_init (rate)
	window = math.floor (rate)
end

function dsp_run (ins, outs, n)
	local ctrl = CtrlPorts:array ()
	local left, right = ins[1]:array (), ins[2]:array ()
	for s = 1, n do
		local l, r = left[s], right[s]
		if l ~= l or r ~= r or math.abs (l) == math.huge or math.abs (r) == math.huge then
			bad = bad + 1
		else
			sums[1] = sums[1] + l * l
			sums[2] = sums[2] + r * r
		end
		count = count + 1
		if count == window then
			ctrl[1] = math.sqrt (sums[1] / window)
			ctrl[2] = math.sqrt (sums[2] / window)
			windows = windows + 1
			count, sums[1], sums[2] = 0, 0, 0
		end
	end
	ctrl[3] = windows
	ctrl[4] = bad
	for c = 1, 2 do
		if not ins[c]:sameinstance (outs[c]) then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n)
		end
	end
end
