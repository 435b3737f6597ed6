import { describe, expect, it } from 'vitest'
import { demoRow, demoThreats } from './demo'

describe('demoRow', () => {
  it('should build the v-th demo row', () => {
    const r = demoRow(7, new Date(2026, 0, 1, 9, 5, 3))
    expect(r).toEqual({
      at: '09:05:03',
      channel: '情报',
      speaker: '情报员B',
      text: '4-EP12 12红 跳桥',
      system: '4-EP12',
      systemId: 31000007,
      count: 12,
      hostile: true,
      action: '跳桥',
      confidence: 0.83,
      jumps: 2,
    })
  })
})

describe('demoThreats', () => {
  it('should put the new threat first and keep at most four of other systems', () => {
    let threats = demoThreats([], demoRow(1, new Date()))
    for (let v = 2; v <= 7; v++) threats = demoThreats(threats, demoRow(v, new Date()))
    expect(threats.map((t) => t.system)).toEqual(['4-EP12', '3-DMQT', '吉他', 'HED-GP', 'M-OEE8'])
    expect(threats.map((t) => [t.jumps, t.level])).toEqual([
      [2, 'critical'],
      [1, 'critical'],
      [0, 'critical'],
      [4, 'warn'],
      [3, 'warn'],
    ])
  })
})
