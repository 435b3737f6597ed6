// The page's state and everything that talks to the host: start-up, the poll, the header's
// actions and the pushed events. Components only read this state and call these actions.
import { reactive } from 'vue'
import { BannerTimer } from './banner'
import { bridgeState, createBridgeActions, type BridgeListReply } from './bridges'
import { applyCharacters, characterState, createCharacterActions } from './characters'
import { demoRow, demoThreats } from './demo'
import { mergeIntel, snapshotFeed } from './feed'
import { playerText } from './format'
import { createMapSource } from './mapsource'
import { createSystemNames } from './systemNames'
import type { Neighborhood } from './maptypes'
import { createPanelActions, panelState } from './panelActions'
import { beginCheck, defaultCallback, failCheck, finishCheck, type UpdateState } from './panels'
import { previewNeighborhood } from './preview'
import { DownloadProgress } from './progress'
import type {
  AlertEvent,
  BootstrapReply,
  ChannelRow,
  EsiStatus,
  FeedEntry,
  ManualStructure,
  Options,
  ServerEntry,
  SnapshotReply,
  Stats,
  Tab,
  ThreatRow,
  UpdateOffer,
  UpdateProgress,
  UsageStats,
} from './types'
import { ADDRESS_REFUSED, type CallOptions, type EventHandler, type Transport } from './bridge'

export interface Bridge {
  transport(): Transport
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>, options?: CallOptions): Promise<T>
  listen(name: string, handler: EventHandler): Promise<number>
  unlisten(id: number): Promise<void>
  // Opens the event stream anew for the events listened to (nothing where there is no stream).
  reopenEvents(): void
  appVersion(options?: CallOptions): Promise<string>
  errorText(error: unknown): string
  // Whether a failed call means the host will not serve this page at all.
  isRefused(error: unknown): boolean
  // Whether a failed call never reached the host (as opposed to the host answering with an error).
  isUnreachable(error: unknown): boolean
}

export const POLL_MS = 2000
export const UPDATE_CHECK_DELAY_MS = 4000
export const DEMO_MS = 2600
const ESI_EVERY_POLLS = 30
// The tactical map is fetched again when a poll shows a change it may show (position, server,
// reports taken in, threats), and after this many polls all the same: a report that only expires
// moves none of those.
export const NEIGHBORHOOD_EVERY_POLLS = 10
// Polls in a row that must miss the host before the page says it is gone: one lost call is no outage.
const UNREACHABLE_POLLS = 3
// A snapshot is quick to make: one that has no answer by then counts as a miss, for a program that
// is stopped or stuck still holds its socket and takes the call without ever answering it.
export const SNAPSHOT_TIMEOUT_MS = 5000
// The start-up calls are quick too, but may wait on the search for the chat-log folders.
export const STARTUP_TIMEOUT_MS = 30000

export const HINT_NO_LOGS = '暂未找到聊天日志目录，启动游戏并进入频道后会自动重试。'
export const HINT_NO_MAPS = '没有找到地图库 datas/map_*.sqlite。'
export const HINT_DISCONNECTED = '与 Velkscanor 的连接已断开，正在重试…'
export const STATUS_STARTUP_FAILED = '启动未完成'
export const HINT_STARTUP_UNREACHABLE =
  '启动时无法连接 Velkscanor（没有应答）。请刷新页面重试；仍不行请重新启动 Velkscanor。'
export const HINT_ADDRESS_REFUSED =
  'Velkscanor 重启后，旧页面（以及缺少口令的地址）不再有效。请点击托盘图标或托盘菜单「显示主窗口」重新打开窗口；没有托盘图标时，请重新启动 Velkscanor。'

export type { UpdateState } from './panels'

export function defaultOptions(): Options {
  return {
    sound: true,
    toast: true,
    criticalJumps: 2,
    warnJumps: 6,
    onlyHostile: true,
    cooldownSecs: 120,
    server: 'dawn',
    positions: {},
    autostart: false,
    intelChannels: [],
    alertAllChannels: false,
    fuelAlerts: true,
  }
}

export function createState() {
  return {
    feed: [] as FeedEntry[],
    threats: [] as ThreatRow[],
    listening: false,
    status: '正在加载…',
    positionLabel: null as string | null,
    positionId: null as number | null,
    positionUnknown: false,
    stats: { linesSeen: 0, noise: 0, hits: 0, alerts: 0 } as Stats,
    message: '',
    autoScroll: true,
    options: defaultOptions(),
    servers: [] as ServerEntry[],
    serverKey: 'dawn',
    serverLabel: '曙光',
    autostart: false,
    version: '',
    usage: null as UsageStats | null,
    link: {
      bound: false,
      character: '',
      characterId: 0,
      corporationId: 0,
      clientId: '',
    } as EsiStatus,
    clientIdInput: '',
    manualStructures: [] as ManualStructure[],
    channels: [] as ChannelRow[],
    updateState: 'idle' as UpdateState,
    updateMessage: '',
    updateOffer: null as UpdateOffer | null,
    downloadPercent: 0,
    tab: 'feed' as Tab,
    neighborhood: null as Neighborhood | null,
    banner: null as AlertEvent | null,
    positionInput: '',
    // The host refuses this page; nothing of it is shown any more.
    addressRefused: false,
    // The last polls could not reach the host: the page outlived its program, or it is out of reach.
    disconnected: false,
    ...characterState(),
    ...panelState(),
    ...bridgeState(),
  }
}

export type ScanorState = ReturnType<typeof createState>

export interface ScanorHooks {
  // Called on the next frame after an "intel" event while auto-scroll is on.
  scrollFeedToTop?: () => void
  now?: () => Date
  // Writes the login link to the clipboard; the page's clipboard when not given.
  copyText?: (text: string) => Promise<void>
}

export function createScanor(bridge: Bridge, hooks: ScanorHooks = {}) {
  const state = reactive(createState()) as ScanorState
  const preview = bridge.transport() === 'preview'
  const progress = new DownloadProgress()
  const banner = new BannerTimer((alert) => {
    state.banner = alert
  })
  const subscriptions: number[] = []
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let demoTimer: ReturnType<typeof setInterval> | null = null
  let updateTimer: ReturnType<typeof setTimeout> | null = null
  let boundPolls = 0
  let unreachablePolls = 0
  // A snapshot call is waiting for its answer: no poll starts beside it, whoever asks.
  let snapshotWaiting = false
  // An action asked for a poll while one waited: it starts as soon as that one is answered.
  let pollAsked = false
  // The host's feed version of the rows shown; null when the next snapshot is to bring the whole
  // feed. A reset of the list moves the epoch on, so that the answer of a snapshot that went out
  // before it cannot bring the old rows back.
  let feedVersion: number | null = null
  let feedEpoch = 0
  // The line count the channel list was last taken at: the rows change only when lines come
  // (their counts) or the counters start afresh, both of which move it.
  let channelsAtLines: number | null = null
  // What the last poll that fetched the tactical map saw, and the polls since.
  let neighborhoodSeen: string | null = null
  let neighborhoodPolls = 0
  // The reports, alerts and day the usage counters shown were taken at.
  let usageSeen: string | null = null
  let demoCounter = 0
  let disposed = false

  // Every host call goes through here, so that a refused page stops wherever it notices.
  async function guarded<T>(run: () => Promise<T>): Promise<T> {
    try {
      return await run()
    } catch (e) {
      if (bridge.isRefused(e)) refuse()
      throw e
    }
  }
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    guarded(() => bridge.invoke<T>(cmd, args))
  const startupCall = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    guarded(() => bridge.invoke<T>(cmd, args, { timeoutMs: STARTUP_TIMEOUT_MS }))
  // No page text names an environment variable (they are for tests and tools).
  const text = (e: unknown) => playerText(bridge.errorText(e))

  // No data, no timers, no subscriptions: what the page showed may be from an earlier run.
  function refuse(): void {
    if (state.addressRefused) return
    state.addressRefused = true
    state.disconnected = false
    state.status = ADDRESS_REFUSED
    state.message = ''
    state.listening = false
    state.feed = []
    state.threats = []
    state.channels = []
    channelsAtLines = null
    state.servers = []
    state.neighborhood = null
    state.positionLabel = null
    state.positionId = null
    state.manualStructures = []
    state.bridges = []
    stopTimers()
    banner.close()
    void dropSubscriptions()
  }

  function stopTimers(): void {
    if (pollTimer !== null) clearInterval(pollTimer)
    if (demoTimer !== null) clearInterval(demoTimer)
    if (updateTimer !== null) clearTimeout(updateTimer)
    pollTimer = demoTimer = updateTimer = null
  }

  function dropSubscriptions(): Promise<unknown> {
    const ids = subscriptions.splice(0)
    return Promise.all(ids.map((id) => bridge.unlisten(id).catch(() => undefined)))
  }

  function applyLink(link: EsiStatus): void {
    state.link = link
    state.clientIdInput = link.clientId ?? ''
    state.callbackInput = defaultCallback(link.server, state.serverKey)
  }

  async function refreshLink(): Promise<void> {
    try {
      applyLink(await call<EsiStatus>('esi_status'))
    } catch {
      // The link section keeps its previous state.
    }
  }

  function showAlert(alert: AlertEvent): void {
    banner.show(alert)
  }

  function onIntel(payload: unknown): void {
    if (!Array.isArray(payload)) return
    state.feed = mergeIntel(state.feed, payload as FeedEntry[])
    // The threats the rows made, and the counters, come with a snapshot: one now, not at the next tick.
    if (!preview) requestPoll()
    if (state.autoScroll && hooks.scrollFeedToTop) {
      const scroll = hooks.scrollFeedToTop
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => scroll())
      else scroll()
    }
  }

  function onProgress(payload: unknown): void {
    const p = (payload ?? {}) as UpdateProgress
    state.downloadPercent = progress.add(p.chunk, p.total)
  }

  async function loadNeighborhood(): Promise<void> {
    if (preview) {
      state.neighborhood = previewNeighborhood()
      return
    }
    try {
      const next = await call<Neighborhood>('neighborhood', { radius: 6 })
      // The same neighbourhood keeps the object shown, so the map is not drawn again for nothing.
      if (JSON.stringify(next) !== JSON.stringify(state.neighborhood)) state.neighborhood = next
    } catch {
      state.neighborhood = null
    }
  }

  // The timer's poll: none while a snapshot is still waiting, so that calls to a program that does
  // not answer do not pile up (each holds one of the browser's few connections to it).
  function tick(): void {
    if (!snapshotWaiting) void poll()
  }

  // A poll an action asks for: at once, or right after the snapshot that is waiting.
  function requestPoll(): void {
    if (snapshotWaiting) pollAsked = true
    else void poll()
  }

  // The list was emptied here: what the host had before is no longer wanted.
  function forgetFeed(): void {
    feedVersion = null
    feedEpoch += 1
  }

  // The tactical map again when the snapshot shows a change it may show, or after a while.
  async function followNeighborhood(snap: SnapshotReply): Promise<void> {
    const seen = JSON.stringify([snap.positionId ?? null, snap.server ?? null, snap.stats?.hits ?? null, snap.threats])
    neighborhoodPolls += 1
    if (seen === neighborhoodSeen && neighborhoodPolls < NEIGHBORHOOD_EVERY_POLLS && state.neighborhood !== null) return
    neighborhoodSeen = seen
    neighborhoodPolls = 0
    await loadNeighborhood()
  }

  // The usage counters again when reports or alerts came, or the day changed, since those shown:
  // the host counts them as it watches.
  async function followUsage(snap: SnapshotReply): Promise<void> {
    const day = (hooks.now ? hooks.now() : new Date()).toDateString()
    const seen = JSON.stringify([snap.stats?.hits ?? null, snap.stats?.alerts ?? null, day])
    if (seen === usageSeen) return
    try {
      state.usage = await call<UsageStats>('usage_stats')
      usageSeen = seen
    } catch {
      // The line keeps its counters, and they are asked for again on the next poll.
    }
  }

  // The channel list again when lines came since the one shown.
  async function followChannels(snap: SnapshotReply): Promise<void> {
    const linesSeen = typeof snap.stats?.linesSeen === 'number' ? snap.stats.linesSeen : null
    if (linesSeen !== null && linesSeen === channelsAtLines) return
    try {
      const rows = await call<ChannelRow[]>('channels')
      state.channels = Array.isArray(rows) ? rows : []
      channelsAtLines = linesSeen
    } catch {
      // The channel list keeps its previous rows, and is asked for again on the next poll.
    }
  }

  async function poll(): Promise<void> {
    let snap: SnapshotReply
    const sent = Date.now()
    const epoch = feedEpoch
    snapshotWaiting = true
    try {
      snap = await guarded(() =>
        bridge.invoke<SnapshotReply>(
          'snapshot',
          // 0 is never a version: the whole feed, and the version it is.
          { feedVersion: feedVersion ?? 0 },
          { timeoutMs: SNAPSHOT_TIMEOUT_MS },
        ),
      )
    } catch (e) {
      snapshotWaiting = false
      if (disposed || state.addressRefused) return
      missedSnapshot(e)
      // The ticks that came while it waited started none: the next poll starts now, so that three
      // polls without an answer take three bounds and no more.
      const again = pollAsked || (pollTimer !== null && bridge.isUnreachable(e) && Date.now() - sent >= POLL_MS)
      pollAsked = false
      if (again) void poll()
      return
    }
    snapshotWaiting = false
    if (disposed || state.addressRefused) return
    if (pollAsked) {
      pollAsked = false
      void poll()
    }
    unreachablePolls = 0
    if (state.disconnected) {
      state.disconnected = false
      if (state.message === HINT_DISCONNECTED) state.message = ''
      // The stream may have died with the outage without the browser knowing; events that came
      // meanwhile changed the feed, which this snapshot then brings whole.
      bridge.reopenEvents()
    }
    state.positionId = snap.positionId ?? null
    // The "position" event is missed when the jump came before the page subscribed or while its
    // stream was down; the snapshot carries the position all the same.
    if (snap.position !== undefined) state.positionLabel = snap.position
    state.positionUnknown = snap.positionUnknown === true
    applyCharacters(state, snap)
    state.listening = snap.running === true
    if (snap.stats) state.stats = snap.stats
    if (epoch === feedEpoch) {
      // The threats of a snapshot that went out before a clear are the old ones too.
      state.threats = Array.isArray(snap.threats) ? snap.threats : []
      // Only a feed the page does not have yet comes along.
      if (Array.isArray(snap.feed)) state.feed = snapshotFeed(snap.feed)
      if (typeof snap.feedVersion === 'number') feedVersion = snap.feedVersion
    }

    if (state.tab === 'tactical') await followNeighborhood(snap)
    await followChannels(snap)
    await followUsage(snap)
    if (
      state.message.includes('暂未找到聊天日志目录') &&
      (state.channels.length > 0 || state.feed.length > 0)
    ) {
      state.message = ''
    }

    if (state.link.bound) {
      boundPolls += 1
      if (boundPolls % ESI_EVERY_POLLS === 0) {
        try {
          const link = await call<EsiStatus>('esi_status')
          state.link = { ...state.link, bound: link.bound, tokenValid: link.tokenValid }
        } catch {
          // Checked again a minute later.
        }
      }
    }
  }

  // Only calls that got no answer count; an error reply shows the host is there. What the page
  // shows stays: it is the last known picture, and the message says it is no longer live.
  function missedSnapshot(error: unknown): void {
    if (!bridge.isUnreachable(error)) {
      unreachablePolls = 0
      return
    }
    unreachablePolls += 1
    if (unreachablePolls < UNREACHABLE_POLLS) return
    state.disconnected = true
    // Said again on every missed poll, so that an action's own failure meanwhile does not hide it.
    state.message = HINT_DISCONNECTED
  }

  async function checkUpdate(manual: boolean): Promise<void> {
    if (preview) {
      state.updateMessage = '浏览器预览不支持更新检查'
      return
    }
    beginCheck(state)
    try {
      finishCheck(state, await call<UpdateOffer | null>('check_update'), manual)
    } catch (e) {
      failCheck(state, text(e), manual)
    }
  }

  function startPreview(): void {
    state.status = '浏览器预览模式 · 演示数据'
    state.version = '0.5.0'
    state.servers = [
      { key: 'serenity', label: '晨曦', available: true },
      { key: 'dawn', label: '曙光', available: true },
      { key: 'tq', label: '宁静', available: true },
    ]
    state.listening = true
    demoTimer = setInterval(() => {
      if (!state.listening) return
      demoCounter += 1
      const row = demoRow(demoCounter, hooks.now ? hooks.now() : new Date())
      onIntel([row])
      state.stats = {
        ...state.stats,
        hits: state.stats.hits + 1,
        linesSeen: state.stats.linesSeen + 3,
      }
      state.threats = demoThreats(state.threats, row)
    }, DEMO_MS)
  }

  // A start-up call that got no answer ends start-up, and the status row says so rather than
  // "正在加载…" for ever. A failure the host answered ends it without a word.
  function startupFailed(error: unknown): void {
    if (disposed || state.addressRefused || !bridge.isUnreachable(error)) return
    state.disconnected = true
    if (state.status === '正在加载…') state.status = STATUS_STARTUP_FAILED
    state.message = HINT_STARTUP_UNREACHABLE
  }

  // Runs once when the page is mounted; any failure that ends start-up leaves no poll running.
  async function startup(): Promise<void> {
    if (preview) {
      startPreview()
      return
    }
    if (bridge.transport() === 'none') {
      refuse()
      return
    }
    try {
      state.version = await guarded(() => bridge.appVersion({ timeoutMs: STARTUP_TIMEOUT_MS }))
    } catch (e) {
      startupFailed(e)
      return
    }

    let boot: BootstrapReply
    try {
      boot = await startupCall<BootstrapReply>('bootstrap', { sde: null })
    } catch (e) {
      startupFailed(e)
      return
    }
    if (disposed) return
    if (typeof boot.desc === 'string') state.status = boot.desc
    state.positionLabel = boot.position ?? null
    state.positionId = boot.positionId ?? null
    applyCharacters(state, boot)
    state.servers = Array.isArray(boot.servers) ? boot.servers : []
    state.serverKey = boot.server ?? 'dawn'
    state.serverLabel = boot.serverLabel ?? '曙光'
    state.autostart = boot.autostart === true

    // Usage counters, the fuel watch, the link and the manual structures are optional extras: a
    // failure of theirs is ignored, but one without an answer ends start-up like any other.
    try {
      state.usage = await startupCall<UsageStats>('usage_stats')
      await startupCall('start_fuel_watch')
    } catch (e) {
      if (bridge.isUnreachable(e)) return startupFailed(e)
    }
    try {
      applyLink(await startupCall<EsiStatus>('esi_status'))
    } catch (e) {
      if (bridge.isUnreachable(e)) return startupFailed(e)
    }
    try {
      const rows = await startupCall<ManualStructure[]>('manual_structures')
      state.manualStructures = Array.isArray(rows) ? rows : []
    } catch (e) {
      if (bridge.isUnreachable(e)) return startupFailed(e)
    }
    try {
      bridges.takeList(await startupCall<BridgeListReply>('jump_bridges'))
    } catch (e) {
      if (bridge.isUnreachable(e)) return startupFailed(e)
    }
    if (state.addressRefused || disposed) return

    if (boot.options) state.options = boot.options
    if (!Array.isArray(boot.dirs) || boot.dirs.length === 0) state.message = HINT_NO_LOGS
    if (state.servers.length === 0) {
      state.message = HINT_NO_MAPS
      return
    }

    try {
      await startupCall('start', { dir: null, at: null })
      state.listening = true
    } catch (e) {
      if (bridge.isUnreachable(e)) startupFailed(e)
      else state.message = text(e)
      return
    }

    try {
      subscriptions.push(await bridge.listen('intel', onIntel))
      subscriptions.push(await bridge.listen('alert', (p) => showAlert(p as AlertEvent)))
      subscriptions.push(
        await bridge.listen('position', (p) => {
          if (typeof p === 'string') {
            state.positionLabel = p
            state.positionUnknown = false
          } else if (p === null) {
            // Abyssal space: in no system of the map until the next jump.
            state.positionLabel = null
            state.positionUnknown = true
          }
        }),
      )
      subscriptions.push(await bridge.listen('update-progress', onProgress))
    } catch {
      return
    }
    if (disposed || state.addressRefused) {
      // Torn down or refused while subscribing: that has already run and will not see these.
      await dropSubscriptions()
      return
    }

    pollTimer = setInterval(tick, POLL_MS)
    void poll()
    updateTimer = setTimeout(() => {
      updateTimer = null
      void checkUpdate(false)
    }, UPDATE_CHECK_DELAY_MS)
  }

  async function switchServer(key: string): Promise<void> {
    if (key === state.serverKey) return
    if (preview) {
      const entry = state.servers.find((s) => s.key === key)
      state.serverKey = key
      state.serverLabel = entry?.label ?? key
      state.positionLabel = null
      state.feed = []
      state.threats = []
      return
    }
    state.message = ''
    const before = state.serverKey
    let snap: SnapshotReply
    try {
      snap = await call<SnapshotReply>('switch_server', { server: key })
    } catch (e) {
      state.message = text(e)
      return
    }
    state.serverKey = snap.server ?? key
    state.serverLabel = snap.serverLabel ?? state.serverLabel
    await refreshLink()
    await bridges.switchedServer(before, state.serverKey)
    state.positionLabel = snap.position ?? null
    applyCharacters(state, snap)
    if (typeof snap.desc === 'string') state.status = snap.desc
    state.feed = []
    state.threats = []
    // The switch emptied the host's feed: a snapshot from before it is of no use any more.
    forgetFeed()
    requestPoll()
    if (state.tab === 'tactical') await loadNeighborhood()
  }

  async function setPosition(name: string): Promise<boolean> {
    const wanted = name.trim()
    if (!wanted) return false
    if (preview) {
      state.positionLabel = wanted.toUpperCase()
      return true
    }
    state.message = ''
    try {
      const label = await call<string>('set_position', { name: wanted })
      state.positionLabel = label
      state.positionUnknown = false
    } catch (e) {
      state.message = text(e)
      return false
    }
    requestPoll()
    return true
  }

  // A system clicked on either map becomes the position; the tactical map then follows it.
  async function selectSystem(name: string): Promise<void> {
    await setPosition(name)
    await loadNeighborhood()
  }

  async function submitPosition(): Promise<void> {
    if (await setPosition(state.positionInput)) state.positionInput = ''
  }

  async function toggleListening(): Promise<void> {
    if (preview) {
      state.listening = !state.listening
      return
    }
    try {
      if (state.listening) {
        await call('stop')
        state.listening = false
      } else {
        await call('start', { dir: null, at: state.positionLabel ?? null })
        state.listening = true
      }
    } catch {
      // A failed start or stop changes nothing.
    }
  }

  async function clearFeed(): Promise<void> {
    state.feed = []
    state.threats = []
    banner.close()
    if (preview) return
    forgetFeed()
    try {
      await call('clear_feed')
    } catch {
      // Nothing to undo: the host keeps its rows and the next poll brings them back.
    }
    // A snapshot that went out while the clear was on its way may still carry the old rows.
    forgetFeed()
  }

  function setTab(tab: Tab): void {
    state.tab = tab
    if (tab === 'tactical') void loadNeighborhood()
  }

  function closeBanner(): void {
    banner.close()
  }

  // The tactical map counts the bridges: it is fetched again when they change.
  const bridges = createBridgeActions({
    state,
    preview,
    call,
    text,
    changed: () => {
      if (state.tab === 'tactical') void loadNeighborhood()
    },
  })

  const panels = createPanelActions({
    state,
    preview,
    call,
    text,
    unreachable: (e) => bridge.isUnreachable(e),
    applyLink,
    showAlert,
    progress,
    copyText: hooks.copyText,
  })

  async function teardown(): Promise<void> {
    disposed = true
    stopTimers()
    banner.dispose()
    await dropSubscriptions()
  }

  const characters = createCharacterActions({ state, preview, call, text, requestPoll })
  const maps = createMapSource(call, text, preview)
  const names = createSystemNames(call, preview)

  return {
    state,
    preview,
    maps,
    names,
    selectSystem,
    startup,
    poll,
    switchServer,
    setPosition,
    submitPosition,
    toggleListening,
    clearFeed,
    setTab,
    closeBanner,
    showAlert,
    checkUpdate,
    teardown,
    ...characters,
    ...panels,
    ...bridges,
  }
}

export type Scanor = ReturnType<typeof createScanor>
