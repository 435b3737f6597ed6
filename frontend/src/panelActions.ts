// The right column's actions: settings, update install, the character link and the manual
// structures. Built by the state module, which hands over its state and its one way to the host.
import {
  beginInstall,
  boundMessage,
  defaultCallback,
  failInstall,
  finishInstall,
  jumpChange,
  toggledChannels,
  type JumpKey,
  unboundLink,
  type LoginMode,
} from './panels'
import type { DownloadProgress } from './progress'
import type { ScanorState } from './scanor'
import type { AlertEvent, EsiStatus, ManualStructure, Options } from './types'

export function panelState() {
  return {
    loginLink: '',
    loginMode: null as LoginMode | null,
    pasteShown: false,
    pasteText: '',
    linkMessage: '',
    // Whether the link message reports a failure (shown in red) rather than a step or a result.
    linkError: false,
    clientSecretInput: '',
    callbackInput: defaultCallback('', 'dawn'),
    advancedOpen: false,
    structureName: '',
    structureSystem: '',
    structureMessage: '',
    // Under the jump boxes: why a value was not taken, or that 警告 was raised with 紧急.
    jumpNote: '',
  }
}

export interface PanelContext {
  state: ScanorState
  preview: boolean
  call: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>
  text: (error: unknown) => string
  // Whether a failed call never got the host's answer.
  unreachable: (error: unknown) => boolean
  applyLink: (link: EsiStatus) => void
  showAlert: (alert: AlertEvent) => void
  progress: DownloadProgress
  copyText?: (text: string) => Promise<void>
}

export const PREVIEW_ALERT: AlertEvent = {
  system: '3-DMQT',
  count: 30,
  jumps: 2,
  level: 'critical',
  text: '浏览器预览：这里本该响铃 + 弹通知',
}

// How long the last download events may trail the install call's broken connection.
export const INSTALL_SETTLE_MS = 500

const QUICK_LINK_READY =
  '授权链接已生成。浏览器没弹出就点「复制链接」，粘到已登录网易的浏览器打开；授权后复制地址栏整段（含 #access_token=）。'

function clipboardWrite(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || !navigator.clipboard) {
    return Promise.reject(new Error('no clipboard'))
  }
  return navigator.clipboard.writeText(text)
}

export function createPanelActions(ctx: PanelContext) {
  const { state, preview, call, text } = ctx
  const copy = ctx.copyText ?? clipboardWrite

  function say(message: string): void {
    state.linkMessage = message
    state.linkError = false
  }
  function complain(message: string): void {
    state.linkMessage = message
    state.linkError = true
  }
  // 宁静 has no quick login: its logins are the code login with the player's own application.
  const onTq = () => (state.link.server || state.serverKey) === 'tq'

  // ---- settings ----

  // The status row's text when a settings change put it there, so that the next good one clears it.
  let settingsError = ''

  function showSettingsError(message: string): void {
    settingsError = message
    state.message = message
  }

  async function saveOptions(): Promise<void> {
    if (preview) return
    try {
      // A plain copy: the reactive proxy is not something every transport can send.
      const options = JSON.parse(JSON.stringify(state.options)) as Options
      await call('set_options', { options })
    } catch (e) {
      showSettingsError(text(e))
      return
    }
    if (settingsError && state.message === settingsError) state.message = ''
    settingsError = ''
  }

  // A jump box's committed text; anything the box does not allow is neither kept nor sent, and the
  // line under the boxes says why, or that 警告 rose with 紧急.
  async function setJumps(key: JumpKey, raw: string): Promise<void> {
    const change = jumpChange(key, raw, state.options)
    state.jumpNote = change.note
    if (change.criticalJumps === null || change.warnJumps === null) return
    state.options.criticalJumps = change.criticalJumps
    state.options.warnJumps = change.warnJumps
    await saveOptions()
  }

  async function setChannel(name: string, on: boolean): Promise<void> {
    state.options.intelChannels = toggledChannels(state.options.intelChannels, name, on)
    await saveOptions()
  }

  async function setAutostart(enabled: boolean): Promise<void> {
    const before = state.autostart
    state.autostart = enabled
    if (preview) {
      state.options.autostart = enabled
      return
    }
    try {
      const flag = (await call<boolean>('set_autostart', { enabled })) === true
      state.autostart = flag
      state.options.autostart = flag
    } catch (e) {
      state.autostart = before
      showSettingsError(text(e))
    }
  }

  async function testAlert(): Promise<void> {
    if (preview) {
      ctx.showAlert({ ...PREVIEW_ALERT })
      return
    }
    try {
      await call('test_alert')
    } catch {
      // The alert shows up as an event or not at all.
    }
  }

  // ---- update ----

  // Whether the whole package had come down. The last pieces' events travel on the event stream,
  // beside this call's own connection, so they are given a moment to arrive after it broke.
  async function downloaded(): Promise<boolean> {
    if (!ctx.progress.complete() && ctx.progress.started()) {
      await new Promise((resolve) => setTimeout(resolve, INSTALL_SETTLE_MS))
    }
    return ctx.progress.complete()
  }

  async function installUpdate(): Promise<void> {
    if (preview) return
    beginInstall(state)
    ctx.progress.start()
    state.downloadPercent = 0
    try {
      await call('install_update')
    } catch (e) {
      // Once the package is down the host installs it and starts the new program in its place,
      // which ends this call without an answer: that is the restart asked for, not a failure.
      if (ctx.unreachable(e) && (await downloaded())) finishInstall(state)
      else failInstall(state, text(e))
    }
  }

  // ---- character link ----

  function showLink(link: string, mode: LoginMode, message: string): void {
    state.loginLink = link
    state.pasteShown = true
    state.loginMode = mode
    state.pasteText = ''
    say(message)
  }

  async function quickLogin(): Promise<void> {
    if (onTq()) return advancedLink()
    say('正在生成授权链接…')
    try {
      showLink(await call<string>('esi_quick_url'), 'quick', QUICK_LINK_READY)
    } catch (e) {
      complain(text(e))
    }
  }

  async function advancedLink(): Promise<void> {
    try {
      const link = await call<string>('esi_auth_url', {
        clientId: state.clientIdInput,
        clientSecret: state.clientSecretInput,
        redirectUri: state.callbackInput,
      })
      showLink(link, 'advanced', '已打开浏览器；没弹出来就复制下面的地址手动打开')
    } catch (e) {
      complain(text(e))
    }
  }

  async function completeLogin(): Promise<void> {
    const pasted = state.pasteText.trim()
    if (!pasted) {
      complain('请先粘贴授权后地址栏的整段地址')
      return
    }
    // A pending code login outlives a reload of the page, which forgets the mode.
    const mode = state.loginMode ?? (onTq() ? 'advanced' : null)
    const cmd = mode === 'advanced' ? 'esi_auth_complete' : 'esi_quick_complete'
    try {
      const link = await call<EsiStatus>(cmd, { callback: state.pasteText })
      state.link = link
      state.pasteShown = false
      state.loginMode = null
      state.pasteText = ''
      state.loginLink = ''
      say(boundMessage(mode, link.character))
    } catch (e) {
      complain(text(e))
    }
  }

  function cancelPaste(): void {
    state.pasteShown = false
  }

  async function copyLink(): Promise<void> {
    if (!state.loginLink) {
      complain(onTq() ? '请先点「生成授权链接」' : '请先点「一键授权」生成授权链接')
      return
    }
    try {
      await copy(state.loginLink)
      say('链接已复制。若授权页报错，请粘贴到「无痕/隐私窗口」打开。')
    } catch {
      complain('复制失败，请手动选中下面的链接复制。')
    }
  }

  async function saveClient(): Promise<void> {
    try {
      await call('esi_save_client', {
        clientId: state.clientIdInput,
        clientSecret: state.clientSecretInput,
      })
      ctx.applyLink(await call<EsiStatus>('esi_status'))
      say('已保存到应用数据目录的 esi.json')
    } catch (e) {
      complain(text(e))
    }
  }

  async function clearLogin(): Promise<void> {
    try {
      const address = await call<string>('esi_open_logoff')
      say('已打开登出页（' + address + '）。无视页面报错，关掉它，再点「一键授权」即可。')
    } catch (e) {
      complain(text(e))
    }
  }

  async function unbind(): Promise<void> {
    try {
      await call('esi_logout')
      state.link = unboundLink(state.link, state.clientIdInput)
      state.pasteShown = false
      state.loginLink = ''
      say('已解绑')
    } catch (e) {
      complain(text(e))
    }
  }

  // ---- manual structures ----

  async function addStructure(): Promise<void> {
    const name = state.structureName.trim()
    const system = state.structureSystem.trim()
    if (!name || !system) {
      state.structureMessage = '请填写建筑名和星系'
      return
    }
    try {
      const rows = await call<ManualStructure[]>('add_manual_structure', {
        name,
        system,
        note: null,
        fuel: null,
      })
      state.manualStructures = Array.isArray(rows) ? rows : []
      state.structureName = ''
      state.structureSystem = ''
      state.structureMessage = '已添加'
    } catch (e) {
      state.structureMessage = text(e)
    }
  }

  async function removeStructure(id: ManualStructure['id']): Promise<void> {
    try {
      const rows = await call<ManualStructure[]>('remove_manual_structure', { id })
      state.manualStructures = Array.isArray(rows) ? rows : []
    } catch (e) {
      state.structureMessage = text(e)
    }
  }

  return {
    saveOptions,
    setJumps,
    setChannel,
    setAutostart,
    testAlert,
    installUpdate,
    quickLogin,
    advancedLink,
    completeLogin,
    cancelPaste,
    copyLink,
    saveClient,
    clearLogin,
    unbind,
    addStructure,
    removeStructure,
  }
}
