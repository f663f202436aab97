ardour {
	["type"] = "dsp",
	name = "vkr test tone",
	category = "Utility",
	license = "MIT",
	author = "vkr",
	description = [[A sine of one frequency with its own level on each of two outputs, feeding the plug-in under test]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Frequency", min = 20, max = 20000, default = 440, unit = "Hz" },
		{ ["type"] = "input", name = "Left", min = 0, max = 1, default = 0.5 },
		{ ["type"] = "input", name = "Right", min = 0, max = 1, default = 0.25 },
	}
end

local rate = 48000
local phase = 0

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n)
	local ctrl = CtrlPorts:array ()
	local step = ctrl[1] / rate
	local left, right = {}, {}
	for s = 1, n do
		local v = math.sin (2 * math.pi * phase)
		left[s] = ctrl[2] * v
		right[s] = ctrl[3] * v
		phase = phase + step
		if phase >= 1 then phase = phase - 1 end
	end
	outs[1]:set_table (left, n)
	outs[2]:set_table (right, n)
end
