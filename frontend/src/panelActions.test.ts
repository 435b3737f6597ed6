import { describe, expect, it, vi } from 'vitest'
import { isProxy } from 'vue'
import { HostUnreachable } from './bridge'
import { INSTALL_SETTLE_MS } from './panelActions'
import { createScanor } from './scanor'
import { ScriptedHost } from './testing'

const status = (extra: Record<string, unknown> = {}) => ({
  bound: false,
  tokenValid: false,
  configured: false,
  character: '',
  characterId: 0,
  corporationId: 0,
  clientId: '',
  server: 'dawn',
  serverLabel: '曙光',
  ssoHost: 'login.example',
  ...extra,
})

const pilot = status({ bound: true, tokenValid: true, character: 'Pilot One', characterId: 90000001, corporationId: 98000001 })

describe('settings actions', () => {
  it('should send a plain copy of the whole settings object and show a failure in the status row', async () => {
    const host = new ScriptedHost({ set_options: () => null })
    const s = createScanor(host)
    s.state.options = { ...s.state.options, cooldownSecs: 300, extraHostKey: 1 }
    s.state.options.sound = false
    await s.saveOptions()
    const [, args] = host.calls[0]
    expect(args.options).toEqual({ ...s.state.options })
    expect(isProxy(args.options)).toBe(false)
    expect(JSON.stringify(args.options)).toContain('"extraHostKey":1')

    host.bodies.set_options = () => {
      throw '找不到 APPDATA'
    }
    await s.setChannel('Corp', true)
    expect(s.state.options.intelChannels).toEqual(['Corp'])
    expect(s.state.message).toBe('找不到 APPDATA')
  })

  it('should keep and send only jump values the boxes allow, and say why one was not taken', async () => {
    const host = new ScriptedHost({ set_options: () => null })
    const s = createScanor(host)
    for (const raw of ['', '2.5', '7', '-1']) {
      await s.setJumps('criticalJumps', raw)
      expect(s.state.jumpNote).toBe(`紧急跳数要填 0 到 6 的整数，「${raw}」没有保存`)
    }
    for (const raw of ['0', '10']) await s.setJumps('warnJumps', raw)
    expect(s.state.jumpNote).toBe('警告跳数要填 1 到 9 的整数，「10」没有保存')
    expect(host.calls).toEqual([])
    expect([s.state.options.criticalJumps, s.state.options.warnJumps]).toEqual([2, 6])

    await s.setJumps('criticalJumps', '4')
    expect(s.state.jumpNote).toBe('')
    await s.setJumps('warnJumps', '9')
    expect(host.calls.map(([, a]) => (a.options as Record<string, unknown>).criticalJumps)).toEqual([4, 4])
    expect((host.calls[1][1].options as Record<string, unknown>).warnJumps).toBe(9)
  })

  it('should raise 警告 to 紧急 where it would end inside it, as reading the settings file does', async () => {
    const host = new ScriptedHost({ set_options: () => null })
    const s = createScanor(host)
    const sent = () => host.calls.map(([, a]) => {
      const o = a.options as Record<string, unknown>
      return [o.criticalJumps, o.warnJumps]
    })
    s.state.options.warnJumps = 3
    await s.setJumps('criticalJumps', '5')
    expect(s.state.jumpNote).toBe('警告不能小于紧急，已调为 5 跳')
    await s.setJumps('warnJumps', '2')
    expect(s.state.jumpNote).toBe('警告不能小于紧急，已调为 5 跳')
    await s.setJumps('warnJumps', '7')
    expect(s.state.jumpNote).toBe('')
    expect(sent()).toEqual([[5, 5], [5, 5], [5, 7]])
  })

  it('should clear its own error from the status row once a change goes through, and only its own', async () => {
    let fail = true
    const host = new ScriptedHost({
      set_options: () => {
        if (fail) throw 'invalid args `options` for command `set_options`: invalid type'
        return null
      },
      set_autostart: () => {
        throw '无法写入自启动项'
      },
    })
    const s = createScanor(host)
    await s.saveOptions()
    expect(s.state.message).toMatch(/^invalid args/)
    fail = false
    await s.saveOptions()
    expect(s.state.message).toBe('')

    await s.setAutostart(true)
    await s.saveOptions()
    expect(s.state.message).toBe('')

    s.state.message = '未知星系：XX'
    await s.saveOptions()
    expect(s.state.message).toBe('未知星系：XX')
  })

  it('should take the flag of set_autostart and revert it on failure', async () => {
    const host = new ScriptedHost({ set_autostart: () => true })
    const s = createScanor(host)
    await s.setAutostart(true)
    expect(host.calls).toEqual([['set_autostart', { enabled: true }]])
    expect([s.state.autostart, s.state.options.autostart]).toEqual([true, true])

    host.bodies.set_autostart = () => {
      throw '无法写入自启动项'
    }
    await s.setAutostart(false)
    expect([s.state.autostart, s.state.options.autostart, s.state.message]).toEqual([true, true, '无法写入自启动项'])
  })
})

describe('link actions', () => {
  it('should run a quick login to its bound message, using the quick completion', async () => {
    const host = new ScriptedHost({
      esi_quick_url: () => 'http://sso/v2/oauth/authorize?response_type=token',
      esi_quick_complete: () => pilot,
    })
    const s = createScanor(host)
    await s.quickLogin()
    expect(s.state).toMatchObject({ pasteShown: true, loginMode: 'quick', loginLink: 'http://sso/v2/oauth/authorize?response_type=token' })
    expect(s.state.linkMessage).toMatch(/^授权链接已生成。/)

    s.state.pasteText = '   '
    await s.completeLogin()
    expect(s.state.linkMessage).toBe('请先粘贴授权后地址栏的整段地址')
    expect(host.names()).toEqual(['esi_quick_url'])

    s.state.pasteText = ' http://cb/#access_token=a.b.c '
    s.state.clientIdInput = 'typed'
    await s.completeLogin()
    expect(host.calls[1]).toEqual(['esi_quick_complete', { callback: ' http://cb/#access_token=a.b.c ' }])
    expect(s.state).toMatchObject({ pasteShown: false, loginMode: null, pasteText: '', loginLink: '' })
    expect(s.state.link.character).toBe('Pilot One')
    // Only esi_status refreshes the advanced box's inputs.
    expect(s.state.clientIdInput).toBe('typed')
    expect(s.state.linkMessage).toBe('已绑定 Pilot One（零配置授权约 20 分钟有效，过期点「重新授权」）')
  })

  it('should send the three advanced inputs as typed and complete with the code login', async () => {
    const host = new ScriptedHost({ esi_auth_url: () => 'http://sso/authorize?response_type=code', esi_auth_complete: () => pilot })
    const s = createScanor(host)
    Object.assign(s.state, { clientIdInput: ' id ', clientSecretInput: '', callbackInput: 'http://127.0.0.1:17890/callback' })
    await s.advancedLink()
    expect(host.calls[0]).toEqual(['esi_auth_url', { clientId: ' id ', clientSecret: '', redirectUri: 'http://127.0.0.1:17890/callback' }])
    expect(s.state.linkMessage).toBe('已打开浏览器；没弹出来就复制下面的地址手动打开')
    s.state.pasteText = 'http://127.0.0.1:17890/callback?code=abc&state=1'
    await s.completeLogin()
    expect(host.names()[1]).toBe('esi_auth_complete')
    expect(s.state.linkMessage).toBe('已绑定 Pilot One（长期有效）')
  })

  it('should use the code login on tq, also for "重新授权" and a paste after a reload', async () => {
    const host = new ScriptedHost({ esi_auth_url: () => 'http://sso/authorize?response_type=code', esi_auth_complete: () => pilot })
    const s = createScanor(host)
    s.state.link = status({ server: 'tq', serverLabel: '宁静' })
    await s.quickLogin()
    expect(host.names()).toEqual(['esi_auth_url'])
    expect(s.state.loginMode).toBe('advanced')
    s.state.loginMode = null
    s.state.pasteText = 'http://127.0.0.1:17890/callback?code=abc&state=1'
    await s.completeLogin()
    expect(host.names()).toEqual(['esi_auth_url', 'esi_auth_complete'])
    expect(s.state.linkMessage).toBe('已绑定 Pilot One（长期有效）')
  })

  it('should tell failures from steps and results, so that only failures show in red', async () => {
    const host = new ScriptedHost({
      esi_quick_url: () => 'http://sso/link',
      esi_quick_complete: () => {
        throw '这不是授权后的地址：请在浏览器里授权后，复制跳转后地址栏里的整段地址（含 #access_token=）再粘贴'
      },
    })
    const s = createScanor(host)
    await s.quickLogin()
    expect([s.state.linkMessage.startsWith('授权链接已生成。'), s.state.linkError]).toEqual([true, false])
    s.state.pasteText = 'Pilot One'
    await s.completeLogin()
    expect([s.state.linkMessage.startsWith('这不是授权后的地址'), s.state.linkError]).toEqual([true, true])
    s.state.pasteText = ' '
    await s.completeLogin()
    expect(s.state.linkError).toBe(true)
  })

  it('should put each failure of the link section into the link message', async () => {
    const fail = (msg: string) => () => {
      throw msg
    }
    const host = new ScriptedHost({
      esi_quick_url: fail('网易设备注册接口返回 500 Internal Server Error'),
      esi_save_client: () => null,
      esi_status: fail('状态失败'),
      esi_logout: fail('找不到 APPDATA'),
    })
    const s = createScanor(host)
    await s.quickLogin()
    expect(s.state.linkMessage).toBe('网易设备注册接口返回 500 Internal Server Error')
    expect(s.state.pasteShown).toBe(false)
    await s.saveClient()
    expect(s.state.linkMessage).toBe('状态失败')
    s.state.link = { ...pilot }
    await s.unbind()
    expect(s.state.linkMessage).toBe('找不到 APPDATA')
    expect(s.state.link.bound).toBe(true)
  })

  it('should unbind locally, keep the typed client id, and refresh the callback after saving', async () => {
    const host = new ScriptedHost({
      esi_logout: () => null,
      esi_save_client: () => null,
      esi_status: () => status({ server: 'tq', serverLabel: '宁静', clientId: 'mine' }),
    })
    const s = createScanor(host)
    s.state.link = { ...pilot }
    s.state.clientIdInput = 'typed'
    s.state.loginLink = 'http://x'
    s.state.pasteShown = true
    await s.unbind()
    expect(s.state.link).toMatchObject({ bound: false, character: '', characterId: 0, corporationId: 0, clientId: 'typed' })
    expect(s.state).toMatchObject({ pasteShown: false, loginLink: '', linkMessage: '已解绑' })

    await s.saveClient()
    expect(host.calls.slice(1).map(([c]) => c)).toEqual(['esi_save_client', 'esi_status'])
    expect(s.state).toMatchObject({
      clientIdInput: 'mine',
      callbackInput: 'http://127.0.0.1:17890/callback',
      linkMessage: '已保存到应用数据目录的 esi.json',
    })
  })

  it('should copy the link only when there is one, and say when the clipboard refuses', async () => {
    let copied = ''
    let refuse = false
    const host = new ScriptedHost({})
    const s = createScanor(host, {
      copyText: async (t) => {
        if (refuse) throw new Error('denied')
        copied = t
      },
    })
    await s.copyLink()
    expect(s.state.linkMessage).toBe('请先点「一键授权」生成授权链接')
    s.state.loginLink = 'http://sso/link'
    await s.copyLink()
    expect(copied).toBe('http://sso/link')
    expect(s.state.linkMessage).toBe('链接已复制。若授权页报错，请粘贴到「无痕/隐私窗口」打开。')
    refuse = true
    await s.copyLink()
    expect(s.state.linkMessage).toBe('复制失败，请手动选中下面的链接复制。')
  })
})

describe('structure actions', () => {
  it('should refuse blank inputs without a call, add trimmed, and show host errors', async () => {
    const list = [{ id: '1765843200000', name: '铁壁', system_id: 30000142, system_name: 'Jita', note: '', fuel: '' }]
    const host = new ScriptedHost({ add_manual_structure: () => list, remove_manual_structure: () => [] })
    const s = createScanor(host)
    Object.assign(s.state, { structureName: '铁壁', structureSystem: '  ' })
    await s.addStructure()
    expect(s.state.structureMessage).toBe('请填写建筑名和星系')
    expect(host.calls).toEqual([])

    s.state.structureSystem = ' jita '
    await s.addStructure()
    expect(host.calls[0]).toEqual(['add_manual_structure', { name: '铁壁', system: 'jita', note: null, fuel: null }])
    expect(s.state).toMatchObject({ manualStructures: list, structureName: '', structureSystem: '', structureMessage: '已添加' })

    host.bodies.add_manual_structure = () => {
      throw '找不到星系：nowhere'
    }
    Object.assign(s.state, { structureName: 'x', structureSystem: 'nowhere' })
    await s.addStructure()
    expect(s.state.structureMessage).toBe('找不到星系：nowhere')
    expect(s.state.structureName).toBe('x')

    await s.removeStructure('1765843200000')
    expect(host.calls.at(-1)).toEqual(['remove_manual_structure', { id: '1765843200000' }])
    expect(s.state.manualStructures).toEqual([])
  })
})

describe('update install', () => {
  it('should show downloading from 0 while the host works, then the failure', async () => {
    let during: unknown[] = []
    const host = new ScriptedHost({
      install_update: () => {
        during = [s.state.updateState, s.state.updateMessage, s.state.downloadPercent]
        throw '签名校验失败'
      },
    })
    const s = createScanor(host)
    s.state.downloadPercent = 70
    await s.installUpdate()
    expect(during).toEqual(['downloading', '正在下载…', 0])
    expect(s.state).toMatchObject({ updateState: 'error', updateMessage: '更新失败：签名校验失败' })
  })

  // A started page, so that the download's progress events reach it.
  async function startedPage(install: (emit: (chunk: number, total: number | null) => void) => unknown) {
    const host: ScriptedHost = new ScriptedHost({
      'plugin:app|version': () => '1.0.25',
      bootstrap: () => ({ dirs: ['/logs'], servers: [{ key: 'dawn', label: '曙光', available: true }], desc: 'x' }),
      start: () => null,
      snapshot: () => ({ feed: [], threats: [], running: true, stats: { linesSeen: 0, noise: 0, hits: 0, alerts: 0 } }),
      install_update: () => install((chunk, total) => host.emit('update-progress', { chunk, total })),
    })
    const s = createScanor(host)
    await s.startup()
    return s
  }

  const gone = () => {
    throw new HostUnreachable()
  }

  it.each([
    ['the program went away after the whole download', [600, 400], 1000, gone, /^安装完成，准备重启$/],
    ['the program went away midway', [600], 1000, gone, /^更新失败：.*无法连接 Velkscanor$/],
    ['the program went away before any piece', [], 1000, gone, /^更新失败：.*无法连接 Velkscanor$/],
    ['the download had no total', [600, 400], null, gone, /^更新失败：.*无法连接 Velkscanor$/],
    ['the whole download failed to verify', [600, 400], 1000, () => {
      throw '签名校验失败'
    }, /^更新失败：签名校验失败$/],
  ] as const)('should take an install where %s', async (_, pieces, total, end, message) => {
    vi.useFakeTimers()
    try {
      const s = await startedPage((emit) => {
        for (const chunk of pieces) emit(chunk, total)
        return end()
      })
      const install = s.installUpdate()
      await vi.advanceTimersByTimeAsync(INSTALL_SETTLE_MS)
      await install
      expect(s.state.updateMessage).toMatch(message)
      expect(s.state.updateState).toBe(message.source.includes('安装完成') ? 'restarting' : 'error')
      await s.teardown()
    } finally {
      vi.useRealTimers()
    }
  })

  it('should wait a moment for the last pieces, which come on the event stream beside the call', async () => {
    vi.useFakeTimers()
    try {
      let emitLast: () => void = () => {}
      const s = await startedPage((emit) => {
        emit(600, 1000)
        emitLast = () => emit(400, 1000)
        return gone()
      })
      const install = s.installUpdate()
      await vi.advanceTimersByTimeAsync(INSTALL_SETTLE_MS / 2)
      expect(s.state.updateState).toBe('downloading')
      emitLast()
      await vi.advanceTimersByTimeAsync(INSTALL_SETTLE_MS / 2)
      await install
      expect(s.state).toMatchObject({ updateState: 'restarting', updateMessage: '安装完成，准备重启', downloadPercent: 100 })
      await s.teardown()
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('preview', () => {
  it('should show the demo alert on test and call nothing', async () => {
    const host = new ScriptedHost({}, 'preview')
    const s = createScanor(host)
    await s.testAlert()
    await s.saveOptions()
    expect(s.state.banner).toMatchObject({ system: '3-DMQT', count: 30, jumps: 2, level: 'critical' })
    expect(host.calls).toEqual([])
    await s.teardown()
  })
})
