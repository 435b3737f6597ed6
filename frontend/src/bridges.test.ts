import { describe, expect, it } from 'vitest'
import { NO_BRIDGE_READ, pairText, readText, type BridgeRow } from './bridges'
import { createScanor } from './scanor'
import { ScriptedHost } from './testing'

const q0wx: BridgeRow = { from: 'Q0OH-V', to: 'WX-6UX', fromId: 30003112, toId: 30003120 }
const jita: BridgeRow = { from: '吉他', to: '艾玛', fromId: 30000142, toId: 30002187 }
const rejected = [{ line: 'ZZZZ-Z » Jita', why: '不认识的星系：ZZZZ-Z' }]

describe('jump-bridge section', () => {
  it('should read a paste without keeping it, then keep it and show the list', async () => {
    let kept: BridgeRow[] = []
    const host = new ScriptedHost({
      set_jump_bridges: (args) => {
        const found = [q0wx]
        if (args.keep) kept = found
        return { bridges: args.keep ? kept : found, found, rejected }
      },
    })
    const s = createScanor(host)
    s.state.bridgeText = '[ 10:15:02 ] Scout > Q0OH-V » WX-6UX - Sheriff\'s Star\nZZZZ-Z » Jita'
    s.state.bridgeMode = 'add'
    await s.readBridges()
    expect(host.calls[0]).toEqual(['set_jump_bridges', { text: s.state.bridgeText, mode: 'add', keep: false }])
    expect(s.state.bridgeFound?.map(pairText)).toEqual(['Q0OH-V ⇄ WX-6UX'])
    expect(s.state.bridgeRejected).toEqual(rejected)
    expect(s.state.bridgeMessage).toBe('读到 1 条跳桥，1 行未读出')
    expect(s.state.bridges).toEqual([])

    await s.keepBridges()
    expect(host.calls[1][1]).toMatchObject({ mode: 'add', keep: true })
    expect(s.state.bridges).toEqual([q0wx])
    expect(s.state.bridgeText).toBe('')
    expect(s.state.bridgeMessage).toBe('已保存，共 1 条跳桥')
  })

  it('should keep nothing and leave the paste when no bridge was read, and call nothing for a blank one', async () => {
    const host = new ScriptedHost({
      set_jump_bridges: () => ({ bridges: [jita], found: [], rejected: [{ line: 'hello', why: '看不出跳桥' }] }),
    })
    const s = createScanor(host)
    s.state.bridges = [jita]
    s.state.bridgeText = '  \n '
    await s.keepBridges()
    expect(host.calls).toEqual([])
    expect(s.state.bridgeMessage).toBe('请先粘贴跳桥列表')

    s.state.bridgeText = 'hello'
    await s.keepBridges()
    expect(s.state.bridgeMessage).toBe(NO_BRIDGE_READ)
    expect(s.state.bridgeText).toBe('hello')
    expect(s.state.bridgeRejected).toEqual([{ line: 'hello', why: '看不出跳桥' }])
    expect(s.state.bridges).toEqual([jita])
  })

  it('should remove one bridge, empty the list, and show the host\'s errors and notice', async () => {
    const host = new ScriptedHost({
      jump_bridges: () => ({ bridges: [q0wx, jita], notice: '跳桥文件 jump_bridges_dawn.json 无法读取' }),
      remove_jump_bridge: () => ({ bridges: [jita], notice: null }),
      clear_jump_bridges: () => {
        throw '找不到 APPDATA'
      },
    })
    const s = createScanor(host)
    await s.loadBridges()
    expect(s.state.bridges).toEqual([q0wx, jita])
    expect(s.state.bridgeNotice).toBe('跳桥文件 jump_bridges_dawn.json 无法读取')

    await s.removeBridge(q0wx)
    expect(host.calls.at(-1)).toEqual(['remove_jump_bridge', { fromId: 30003112, toId: 30003120 }])
    expect(s.state.bridges).toEqual([jita])
    expect(s.state.bridgeNotice).toBe('')

    await s.clearBridges()
    expect(s.state.bridges).toEqual([jita])
    expect(s.state.bridgeMessage).toBe('找不到 APPDATA')
  })

  it('should fetch the tactical map again once the kept list changed, while it is shown', async () => {
    const host = new ScriptedHost({
      neighborhood: () => ({ center: 'S1', radius: 6, nodes: [], edges: [], bridges: [] }),
      remove_jump_bridge: () => ({ bridges: [], notice: null }),
      set_jump_bridges: () => ({ bridges: [jita], found: [], rejected: [] }),
    })
    const s = createScanor(host)
    await s.removeBridge(jita)
    expect(host.count('neighborhood')).toBe(0)
    s.state.tab = 'tactical'
    s.state.bridgeText = 'hello'
    await s.keepBridges()
    expect(host.count('neighborhood')).toBe(0)
    await s.removeBridge(jita)
    expect(host.count('neighborhood')).toBe(1)
  })

  it('should take the new server\'s list after a switch and forget the last read', async () => {
    const host = new ScriptedHost({
      switch_server: () => ({ server: 'tq', serverLabel: '宁静', threats: [] }),
      esi_status: () => ({ bound: false, server: 'tq' }),
      jump_bridges: () => ({ bridges: [jita], notice: null }),
      snapshot: () => ({ threats: [] }),
      channels: () => [],
    })
    const s = createScanor(host)
    s.state.bridgeFound = [q0wx]
    s.state.bridges = [q0wx]
    await s.switchServer('tq')
    expect(s.state.bridges).toEqual([jita])
    expect(s.state.bridgeFound).toBeNull()
  })

  it('should keep each server\'s paste to itself, never carrying one into another\'s list', async () => {
    const host = new ScriptedHost({
      switch_server: (args) => ({ server: args.server, serverLabel: args.server, threats: [] }),
      esi_status: () => ({ bound: false }),
      jump_bridges: () => ({ bridges: [], notice: null }),
      snapshot: () => ({ threats: [] }),
      channels: () => [],
    })
    const s = createScanor(host)
    s.state.serverKey = 'serenity'
    s.state.bridgeText = 'Q0OH-V » WX-6UX'
    await s.switchServer('dawn')
    expect(s.state.bridgeText).toBe('')
    s.state.bridgeText = '1DQ1-A » 8QT-H4'
    await s.switchServer('serenity')
    expect(s.state.bridgeText).toBe('Q0OH-V » WX-6UX')
    await s.switchServer('dawn')
    expect(s.state.bridgeText).toBe('1DQ1-A » 8QT-H4')
  })

  it('should count a bridge\'s other end and repeats as that bridge, not as lines not read', () => {
    expect(readText(2, 0, 2)).toBe('读到 2 条跳桥（另有 2 行是同一跳桥的另一端或重复）')
    expect(readText(2, 1, 1)).toBe('读到 2 条跳桥（另有 1 行是同一跳桥的另一端或重复），1 行未读出')
    expect(readText(0, 0, 3)).toBe(NO_BRIDGE_READ)
  })
})
