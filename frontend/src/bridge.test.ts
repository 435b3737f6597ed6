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

  it('should give up a call past its bound as unreachable and drop its late answer', async () => {
    vi.useFakeTimers()
    try {
      const bridge = await loadBridge()
      const bounded = bridge.invoke('snapshot', {}, { timeoutMs: 5000 }).catch((e: unknown) => e)
      const unbounded = bridge.invoke('check_update')
      const answered = bridge.invoke('channels', {}, { timeoutMs: 5000 })
      win.__velk_resolve!(posted[2].id, true, [])
      await expect(answered).resolves.toEqual([])
      await vi.advanceTimersByTimeAsync(4999)
      let settled = false
      void bounded.then(() => (settled = true))
      await vi.advanceTimersByTimeAsync(0)
      expect(settled).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      const failure = await bounded
      expect(bridge.isUnreachable(failure)).toBe(true)
      // The late answer finds no one waiting; the call without a bound still waits for its own.
      win.__velk_resolve!(posted[0].id, true, { running: true })
      await vi.advanceTimersByTimeAsync(60000)
      win.__velk_resolve!(posted[1].id, true, null)
      await expect(unbounded).resolves.toBeNull()
      expect(vi.getTimerCount()).toBe(0)
    } finally {
      vi.useRealTimers()
    }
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
  let hung: import('node:http').ServerResponse[]
  let closed: string[]

  beforeEach(async () => {
    seen = []
    hung = []
    closed = []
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
        if (name === 'silent' || name === 'stalled') {
          // A program that took the call and stopped: no answer, or one that stops midway.
          hung.push(res)
          res.on('close', () => closed.push(name))
          if (name === 'stalled') {
            res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '100' })
            res.write('{"ok":true,"val')
          }
          return
        }
        if (name === 'slow') {
          setTimeout(() => {
            res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true,"value":"late"}')
          }, 300)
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
    for (const res of hung) res.destroy()
    server.closeAllConnections()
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

  it.each([
    ['no answer at all', 'silent'],
    ['an answer that stops midway', 'stalled'],
  ])('should give up a call that gets %s within its bound as unreachable', async (_, cmd) => {
    pageAt('abc123')
    const bridge = await loadBridge()
    const started = Date.now()
    const failure = await bridge.invoke(cmd, {}, { timeoutMs: 200 }).catch((e: unknown) => e)
    expect(Date.now() - started).toBeGreaterThanOrEqual(190)
    expect(bridge.isUnreachable(failure)).toBe(true)
    expect(bridge.errorText(failure)).toBe(bridge.HOST_UNREACHABLE)
    // The call's connection is closed, so that it holds none of the browser's few.
    await vi.waitFor(() => expect(closed).toEqual([cmd]))
  })

  it('should wait for a slow answer within its bound, and without a bound as long as it takes', async () => {
    pageAt('abc123')
    const bridge = await loadBridge()
    await expect(bridge.invoke('slow', {}, { timeoutMs: 2000 })).resolves.toBe('late')
    await expect(bridge.invoke('slow')).resolves.toBe('late')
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

describe('bridge event stream', () => {
  // A stand-in for the browser's EventSource: records what is opened, listened to and closed.
  class FakeSource {
    static made: FakeSource[] = []
    listeners = new Map<string, ((ev: { data: string }) => void)[]>()
    closed = false
    constructor(public url: string) {
      FakeSource.made.push(this)
    }
    addEventListener(name: string, fn: (ev: { data: string }) => void): void {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn])
    }
    close(): void {
      this.closed = true
    }
    send(name: string, payload: unknown): void {
      if (this.closed) return
      for (const fn of this.listeners.get(name) ?? []) fn({ data: JSON.stringify(payload) })
    }
  }

  beforeEach(() => {
    FakeSource.made = []
    vi.stubGlobal('EventSource', FakeSource)
    vi.stubGlobal('location', new URL('http://127.0.0.1:9/?token=abc123'))
  })

  it('should open one stream for every event and open it anew with the same handlers', async () => {
    const bridge = await loadBridge()
    const got: unknown[] = []
    await bridge.listen('intel', (p) => got.push(['intel', p]))
    await bridge.listen('alert', (p) => got.push(['alert', p]))
    await bridge.listen('intel', (p) => got.push(['intel again', p]))
    expect(FakeSource.made).toHaveLength(1)
    expect(FakeSource.made[0].url).toBe('/events?token=abc123')
    expect([...FakeSource.made[0].listeners.keys()]).toEqual(['intel', 'alert'])

    bridge.reopenEvents()
    expect(FakeSource.made).toHaveLength(2)
    const [old, fresh] = FakeSource.made
    expect(old.closed).toBe(true)
    expect(fresh.url).toBe(old.url)
    expect([...fresh.listeners.keys()]).toEqual(['intel', 'alert'])
    old.send('intel', [1])
    fresh.send('intel', [2])
    fresh.send('alert', { system: 'X' })
    expect(got).toEqual([
      ['intel', [2]],
      ['intel again', [2]],
      ['alert', { system: 'X' }],
    ])

    // A name first listened to after the reopening joins the new stream.
    await bridge.listen('position', (p) => got.push(['position', p]))
    fresh.send('position', '3-D')
    expect(got.at(-1)).toEqual(['position', '3-D'])
  })

  it('should open nothing anew when no stream is open', async () => {
    const bridge = await loadBridge()
    bridge.reopenEvents()
    expect(FakeSource.made).toHaveLength(0)
    const id = await bridge.listen('intel', () => {})
    await bridge.unlisten(id)
    bridge.reopenEvents()
    expect(FakeSource.made).toHaveLength(1)
    expect(FakeSource.made[0].closed).toBe(true)
  })
})
