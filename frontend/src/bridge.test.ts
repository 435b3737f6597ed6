import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type BridgeModule = typeof import('./bridge')

// The transport is chosen when the module loads, so each case loads it afresh.
async function loadBridge(): Promise<BridgeModule> {
  vi.resetModules()
  return import('./bridge')
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('bridge without a shell', () => {
  afterEach(() => {
    vi.unstubAllEnvs()
  })

  it('should fall back to preview on the development server and refuse host calls', async () => {
    vi.stubEnv('DEV', true)
    const bridge = await loadBridge()
    expect(bridge.transport()).toBe('preview')
    const refusal = await bridge.invoke('snapshot').catch((e: unknown) => e)
    expect(refusal).toBeTypeOf('string')
    expect(bridge.isRefused(refusal)).toBe(false)
  })

  it('should take a built page without a token as refused, never as preview', async () => {
    vi.stubEnv('DEV', false)
    const bridge = await loadBridge()
    expect(bridge.transport()).toBe('none')
    const refusal = await bridge.invoke('snapshot').catch((e: unknown) => e)
    expect(bridge.isRefused(refusal)).toBe(true)
    expect(bridge.errorText(refusal)).toBe(bridge.ADDRESS_REFUSED)
  })
})

describe('bridge over the WebKit message handler', () => {
  let posted: { id: number; cmd: string; args: unknown }[]
  let win: Window

  beforeEach(() => {
    posted = []
    win = {
      webkit: { messageHandlers: { velk: { postMessage: (m: never) => posted.push(m) } } },
    } as unknown as Window
    vi.stubGlobal('window', win)
  })

  it('should post {id, cmd, args} and settle each call by its id', async () => {
    const bridge = await loadBridge()
    expect(bridge.transport()).toBe('gtk')
    const a = bridge.invoke('start', { dir: null, at: '3-D' })
    const b = bridge.invoke('switch_server', { server: 'xx' })
    const v = bridge.appVersion()
    expect(posted.map((m) => m.cmd)).toEqual(['start', 'switch_server', 'plugin:app|version'])
    expect(posted[0].args).toEqual({ dir: null, at: '3-D' })
    expect(new Set(posted.map((m) => m.id)).size).toBe(3)

    win.__velk_resolve!(posted[1].id, false, '未知服务器：xx')
    win.__velk_resolve!(posted[0].id, true, null)
    win.__velk_resolve!(posted[2].id, true, '1.0.25')
    win.__velk_resolve!(9999, true, 'stray')
    await expect(a).resolves.toBeNull()
    await expect(b).rejects.toBe('未知服务器：xx')
    await expect(v).resolves.toBe('1.0.25')
  })

  it('should reject when posting throws', async () => {
    win.webkit!.messageHandlers!.velk!.postMessage = () => {
      throw new Error('gone')
    }
    const bridge = await loadBridge()
    await expect(bridge.invoke('snapshot')).rejects.toThrow('gone')
  })

  it('should deliver emitted events to listeners until they unlisten', async () => {
    const bridge = await loadBridge()
    const got: unknown[] = []
    const id = await bridge.listen('position', (p) => got.push(p))
    await bridge.listen('intel', () => got.push('wrong'))
    win.__velk_emit!('position', '3-DMQT')
    await bridge.unlisten(id)
    win.__velk_emit!('position', 'J5A-IX')
    expect(got).toEqual(['3-DMQT'])
  })
})

describe('bridge over loopback HTTP', () => {
  let server: Server
  let seen: { url: string; token: string | undefined; type: string | undefined; body: string }[]

  beforeEach(async () => {
    seen = []
    server = createServer((req: IncomingMessage, res) => {
      let body = ''
      req.on('data', (c) => (body += c))
      req.on('end', () => {
        seen.push({
          url: req.url ?? '',
          token: req.headers['x-velk-token'] as string | undefined,
          type: req.headers['content-type'],
          body,
        })
        if (req.headers['x-velk-token'] !== 'abc123') {
          res.writeHead(403).end()
          return
        }
        const name = decodeURIComponent((req.url ?? '').replace('/ipc/', ''))
        if (name === 'dropped') {
          // What the shell answers for a call it dropped while ending.
          res.writeHead(503).end()
          return
        }
        if (name === 'broken') {
          res.writeHead(500).end()
          return
        }
        if (name === 'cut') {
          req.socket.destroy()
          return
        }
        if (name === 'midway') {
          res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' })
          res.write('{"ok":true,"val')
          req.socket.destroy()
          return
        }
        const reply =
          name === 'snapshot'
            ? { ok: true, value: { running: true } }
            : { ok: false, error: `Command ${name} not found` }
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply))
      })
    })
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  })

  afterEach(async () => {
    await new Promise((resolve) => server.close(resolve))
  })

  function pageAt(token: string): void {
    const { port } = server.address() as AddressInfo
    const href = `http://127.0.0.1:${port}/?token=${token}`
    vi.stubGlobal('location', new URL(href))
  }

  it('should post the arguments with the token and unwrap ok and error replies', async () => {
    pageAt('abc123')
    const bridge = await loadBridge()
    expect(bridge.transport()).toBe('browser')
    await expect(bridge.invoke('snapshot', { x: 1 })).resolves.toEqual({ running: true })
    await expect(bridge.invoke('plugin:app|version')).rejects.toBe(
      'Command plugin:app|version not found',
    )
    expect(seen[0]).toEqual({
      url: '/ipc/snapshot',
      token: 'abc123',
      type: 'application/json',
      body: '{"x":1}',
    })
    expect(seen[1].url).toBe('/ipc/plugin%3Aapp%7Cversion')
  })

  it('should tell a refused token from other failures', async () => {
    pageAt('wrong')
    const bridge = await loadBridge()
    const refusal = await bridge.invoke('snapshot').catch((e: unknown) => e)
    expect(bridge.isRefused(refusal)).toBe(true)
    expect(bridge.isRefused('HTTP 500')).toBe(false)
    expect(bridge.isRefused('Command snapshot not found')).toBe(false)
    expect(bridge.isUnreachable(refusal)).toBe(false)
  })

  it.each([
    ['a call the shell dropped (503)', 'dropped', true],
    ['a connection closed before any reply', 'cut', true],
    ['a connection closed inside the reply', 'midway', true],
    ['another failing status', 'broken', false],
    ["the command's own error reply", 'unknown', false],
  ])('should tell whether %s reached the host', async (_, cmd, unreachable) => {
    pageAt('abc123')
    const bridge = await loadBridge()
    const failure = await bridge.invoke(cmd).catch((e: unknown) => e)
    expect(failure).toBeDefined()
    expect(bridge.isUnreachable(failure)).toBe(unreachable)
    expect(bridge.isRefused(failure)).toBe(false)
    if (unreachable) expect(bridge.errorText(failure)).toBe(bridge.HOST_UNREACHABLE)
  })

  it('should take an address where nothing listens any more as unreachable', async () => {
    pageAt('abc123')
    const bridge = await loadBridge()
    await expect(bridge.invoke('snapshot')).resolves.toEqual({ running: true })
    server.closeAllConnections()
    await new Promise((resolve) => server.close(resolve))
    const failure = await bridge.invoke('snapshot').catch((e: unknown) => e)
    expect(bridge.isUnreachable(failure)).toBe(true)
  })
})
