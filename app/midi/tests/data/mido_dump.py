#!/usr/bin/python3
# Writes a MIDI file with an independent library and prints its events as the MIDI tests
# compare them: one line per event, notes folded with their note-offs, times in program ticks
# (24576 per quarter note, rounded half up from the file's ticks).
import sys
import mido

path = sys.argv[1]
f = mido.MidiFile(type=1, ticks_per_beat=480)
t0 = mido.MidiTrack()
t0.append(mido.MetaMessage('track_name', name='Song', time=0))
t0.append(mido.MetaMessage('set_tempo', tempo=400000, time=0))
t0.append(mido.MetaMessage('text', text='verse', time=961))
f.tracks.append(t0)
t1 = mido.MidiTrack()
t1.append(mido.MetaMessage('track_name', name='Keys', time=0))
t1.append(mido.Message('program_change', channel=2, program=5, time=0))
t1.append(mido.Message('control_change', channel=2, control=7, value=90, time=0))
t1.append(mido.Message('note_on', channel=2, note=60, velocity=100, time=1))
t1.append(mido.Message('note_on', channel=2, note=64, velocity=80, time=0))
t1.append(mido.Message('note_off', channel=2, note=60, velocity=33, time=479))
t1.append(mido.Message('note_on', channel=2, note=64, velocity=0, time=240))
t1.append(mido.Message('pitchwheel', channel=2, pitch=-2000, time=3))
t1.append(mido.Message('sysex', data=[0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00], time=7))
t1.append(mido.Message('aftertouch', channel=2, value=20, time=100))
f.tracks.append(t1)
f.save(path)

def ticks(n):
    return (n * 24576 + 240) // 480

lines = []
for index, track in enumerate(mido.MidiFile(path).tracks):
    now = 0
    waiting = {}
    for m in track:
        now += m.time
        at = ticks(now)
        if m.type == 'end_of_track':
            continue
        if m.type == 'note_on' and m.velocity > 0:
            entry = [index, at, 'note %d %d %d' % (m.channel, m.note, m.velocity), 0, 0]
            waiting[(m.channel, m.note)] = entry
            lines.append(entry)
        elif m.type in ('note_off', 'note_on'):
            entry = waiting.pop((m.channel, m.note))
            entry[3] = at - entry[1]
            entry[4] = m.velocity if m.type == 'note_off' else 0
        else:
            lines.append([index, at, 'bytes ' + ' '.join('%02X' % b for b in m.bytes()), None, None])
for l in lines:
    if l[3] is None:
        print('%d %d %s' % (l[0], l[1], l[2]))
    else:
        print('%d %d %s dur %d rel %d' % (l[0], l[1], l[2], l[3], l[4]))
