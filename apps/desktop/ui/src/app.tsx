// The console root. Until the session screens land it shows the signed-out
// frame so the window never opens blank.
export function App() {
  return (
    <div class="app">
      <header class="topbar">
        <span class="brand">Orvane Business Console</span>
      </header>
      <main class="main">
        <section class="hero">
          <h1>Orvane Business Console</h1>
          <p>Sign in to work with your businesses.</p>
        </section>
      </main>
    </div>
  );
}
