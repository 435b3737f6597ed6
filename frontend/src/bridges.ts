// The jump-bridge section of the settings panel: the current server's list, a paste read by the
// host and shown before it is kept, and the removal of one bridge or all. Built by the state
// module, which hands over its state and its one way to the host.

export interface BridgeRow {
  from: string
  to: string
  fromId: number
  toId: number
}

export interface RejectedLine {
  line: string
  why: string
}

export interface BridgeListReply {
  bridges: BridgeRow[]
  notice: string | null
}

export interface SetBridgesReply {
  bridges: BridgeRow[]
  found: BridgeRow[]
  rejected: RejectedLine[]
  // Lines that named a bridge read before them: its other end's line, or a repeat.
  same?: number
}

export type BridgeMode = 'replace' | 'add'

export function bridgeState() {
  return {
    bridges: [] as BridgeRow[],
    // Why the list file could not be read, from the host.
    bridgeNotice: '',
    bridgeText: '',
    // What was pasted for each other server, kept while another server's list is shown.
    bridgeTexts: {} as Record<string, string>,
    bridgeMode: 'replace' as BridgeMode,
    // What the last paste read: the pairs found and the lines not read; null before a read.
    bridgeFound: null as BridgeRow[] | null,
    bridgeRejected: [] as RejectedLine[],
    bridgeSame: 0,
    bridgeMessage: '',
  }
}

export type BridgeState = ReturnType<typeof bridgeState>

export const NO_BRIDGE_READ = '没有读到跳桥，什么也没保存'

export function pairText(row: BridgeRow): string {
  return `${row.from} ⇄ ${row.to}`
}

// The kept message: how many bridges the list holds now.
export function keptText(count: number): string {
  return `已保存，共 ${count} 条跳桥`
}

// What the read paste shows before it is kept. A line naming a bridge read before it is that
// bridge, not a line left unread.
export function readText(found: number, rejected: number, same = 0): string {
  if (found === 0) return NO_BRIDGE_READ
  let out = `读到 ${found} 条跳桥`
  if (same > 0) out += `（另有 ${same} 行是同一跳桥的另一端或重复）`
  if (rejected > 0) out += `，${rejected} 行未读出`
  return out
}

interface BridgeContext {
  state: BridgeState
  preview: boolean
  call: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>
  text: (error: unknown) => string
  // The kept list changed: the jumps the maps show may have.
  changed?: () => void
}

export function createBridgeActions(ctx: BridgeContext) {
  const { state, preview, call, text } = ctx

  function takeList(reply: BridgeListReply): void {
    state.bridges = Array.isArray(reply?.bridges) ? reply.bridges : []
    state.bridgeNotice = reply?.notice ?? ''
  }

  async function loadBridges(): Promise<void> {
    if (preview) return
    try {
      takeList(await call<BridgeListReply>('jump_bridges'))
    } catch (e) {
      state.bridgeMessage = text(e)
    }
  }

  // `keep` false only reads: the pairs and the lines not read are shown, nothing is kept.
  async function sendPaste(keep: boolean): Promise<void> {
    const pasted = state.bridgeText
    if (!pasted.trim()) {
      state.bridgeMessage = '请先粘贴跳桥列表'
      return
    }
    if (preview) return
    let reply: SetBridgesReply
    try {
      reply = await call<SetBridgesReply>('set_jump_bridges', { text: pasted, mode: state.bridgeMode, keep })
    } catch (e) {
      state.bridgeMessage = text(e)
      return
    }
    state.bridgeFound = Array.isArray(reply.found) ? reply.found : []
    state.bridgeRejected = Array.isArray(reply.rejected) ? reply.rejected : []
    state.bridgeSame = typeof reply.same === 'number' ? reply.same : 0
    if (!keep || state.bridgeFound.length === 0) {
      state.bridgeMessage = readText(state.bridgeFound.length, state.bridgeRejected.length, state.bridgeSame)
      return
    }
    state.bridges = Array.isArray(reply.bridges) ? reply.bridges : []
    state.bridgeNotice = ''
    state.bridgeText = ''
    state.bridgeMessage = keptText(state.bridges.length)
    ctx.changed?.()
  }

  const readBridges = () => sendPaste(false)
  const keepBridges = () => sendPaste(true)

  async function removeBridge(row: BridgeRow): Promise<void> {
    if (preview) return
    try {
      takeList(await call<BridgeListReply>('remove_jump_bridge', { fromId: row.fromId, toId: row.toId }))
      state.bridgeMessage = ''
    } catch (e) {
      state.bridgeMessage = text(e)
      return
    }
    ctx.changed?.()
  }

  async function clearBridges(): Promise<void> {
    if (preview) return
    try {
      takeList(await call<BridgeListReply>('clear_jump_bridges'))
      state.bridgeMessage = '已清空跳桥列表'
    } catch (e) {
      state.bridgeMessage = text(e)
      return
    }
    ctx.changed?.()
  }

  // Another server's list: what was read for the previous one is no longer wanted, and its paste
  // waits for that server's return instead of being kept into this one's list.
  async function switchedServer(from: string, to: string): Promise<void> {
    if (from !== to) {
      state.bridgeTexts = { ...state.bridgeTexts, [from]: state.bridgeText }
      state.bridgeText = state.bridgeTexts[to] ?? ''
    }
    state.bridgeFound = null
    state.bridgeRejected = []
    state.bridgeSame = 0
    state.bridgeMessage = ''
    await loadBridges()
  }

  return { takeList, loadBridges, readBridges, keepBridges, removeBridge, clearBridges, switchedServer }
}
